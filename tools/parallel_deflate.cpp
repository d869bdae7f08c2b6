#include "tools/parallel_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "tools/manifest.h"  // EBadInput
#include "tools/ordered_work.h"

namespace sx::tools {

namespace {

using TCompressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

TCompressor MakeCompressor(int level) {
  TCompressor c(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  if (!c) throw EBadInput("compression level " + std::to_string(level) + " is not between 0 and 12");
  return c;
}

// The buffer has the worst-case size, then shrinks to the bytes written; libdeflate reports
// failure as 0.
std::string Compress(libdeflate_compressor* c, const std::string& data) {
  std::string out(libdeflate_zlib_compress_bound(c, data.size()), '\0');
  size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
  if (n == 0) throw EBadInput("compression failed");
  out.resize(n);
  return out;
}

// The two bytes that open a zlib stream, with the level hint that libdeflate writes.
std::string ZlibHeader(int level) {
  const unsigned hint = level < 2 ? 0 : level < 6 ? 1 : level < 8 ? 2 : 3;
  unsigned header = 0x7800 | (hint << 6);
  // A zlib header read as a big-endian number must be a multiple of 31. Level 6 gives 0x7880,
  // whose remainder is 3, so 28 is added and the header becomes 0x789C.
  header += 31 - header % 31;
  return {static_cast<char>(header >> 8), static_cast<char>(header & 0xFF)};
}

std::string BigEndian32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Raw is one whole raw deflate stream. Its final-block bit is cleared and it is ended on a byte
// boundary by an empty stored block (as a sync flush ends), so that the blocks of another
// stream may follow it. The block headers are found by inflating with Z_BLOCK.
void MakeJoinable(std::string& raw) {
  z_stream z{};
  // Negative window bits mean raw deflate, without zlib header or checksum; 15 allows the full 32
  // KiB window.
  if (inflateInit2(&z, -15) != Z_OK) throw EBadInput("out of memory");
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  z.next_in = reinterpret_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  std::vector<Bytef> junk(1 << 16);
  size_t headerByte = 0;  // where the current block's final-block bit lies
  unsigned headerMask = 1;
  for (;;) {
    z.next_out = junk.data();
    z.avail_out = static_cast<uInt>(junk.size());
    const int ret = inflate(&z, Z_BLOCK);
    // Running out of output space is no error: the inflated bytes are not needed, and the next
    // turn offers the same buffer again.
    if (ret != Z_OK && !(ret == Z_BUF_ERROR && z.avail_out == 0))
      throw EBadInput("the compressor's output does not inflate");
    // Bit 128 is set only at a block boundary; without it, inflate stopped because the buffer was
    // full.
    if (!(z.data_type & 128)) continue;
    const size_t consumed = raw.size() - z.avail_in;
    const unsigned unused = static_cast<unsigned>(z.data_type & 7);
    if (z.data_type & 64) {  // the final block has ended
      raw[headerByte] = static_cast<char>(static_cast<uint8_t>(raw[headerByte]) & ~headerMask);
      raw.resize(consumed);
      // Deflate fills a byte from its lowest bit. With 3 unused bits the mask is 0x1F, which keeps
      // the 5 used bits and leaves zeros that serve as the header of a non-final stored block.
      if (unused) raw.back() = static_cast<char>(static_cast<uint8_t>(raw.back()) & ((0x100u >> unused) - 1));
      // The stored block's three header bits go into the unused bits, or into one more byte.
      if (unused < 3) raw += '\0';
      // A stored block's length 0 and its complement 0xFFFF. The explicit count of 4 is needed
      // because the literal begins with zero bytes.
      raw += std::string("\0\0\xFF\xFF", 4);
      return;
    }
    // The next block's header starts at the lowest unused bit: with 3 unused bits that is mask
    // 0x20 in the last consumed byte, with none it is bit 0 of the following byte.
    headerByte = unused ? consumed - 1 : consumed;
    headerMask = unused ? 0x100u >> unused : 1u;
  }
}

// A piece of work: one block of one item.
struct TJob {
  size_t Item = 0;
  uint64_t Offset = 0;
  size_t Size = 0;
  enum { Whole, Block, Copy } Kind = Whole;
  bool First = false, Last = false;
};

std::vector<TJob> PlanJobs(const std::vector<TStoreItem>& items, size_t blockSize) {
  std::vector<TJob> jobs;
  for (size_t i = 0; i < items.size(); ++i) {
    const TStoreItem& item = items[i];
    // An item of exactly the block size is still compressed whole. With blocks of 2 MiB, a
    // compressed item of 5 MiB becomes three jobs of 2, 2 and 1 MiB.
    if (item.Compress && item.Size <= blockSize) {
      jobs.push_back({i, 0, static_cast<size_t>(item.Size), TJob::Whole, true, true});
      continue;
    }
    const auto kind = item.Compress ? TJob::Block : TJob::Copy;
    uint64_t at = 0;
    // The body runs at least once, so an empty uncompressed item still gets a job and with it
    // Begin and End.
    do {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(blockSize, item.Size - at));
      jobs.push_back({i, at, n, kind, at == 0, at + n == item.Size});
      at += n;
    } while (at < item.Size);
  }
  return jobs;
}

}  // namespace

void CheckCompressionLevel(int level) { MakeCompressor(level); }

void StoreItems(const std::vector<TStoreItem>& items, int level, size_t blockSize, const TWorkLimits& limits,
                const TStoreSink& sink) {
  if (blockSize == 0) throw EBadInput("the block size must not be 0");
  const std::vector<TJob> jobs = PlanJobs(items, blockSize);
  // A job holds its input and room for its output; a worker its compressor.
  std::vector<uint64_t> memory(jobs.size());
  for (size_t j = 0; j < jobs.size(); ++j) memory[j] = 2 * static_cast<uint64_t>(jobs[j].Size) + (64u << 10);
  const unsigned threads = WorkersWithin(limits, memory, "a compressor and its buffers", kCompressorMemory);
  struct TResult {
    std::string Out;
    uint32_t Adler = 1;
  };
  auto newWorker = [&]() -> std::function<TResult(size_t)> {
    auto c = std::make_shared<TCompressor>(MakeCompressor(level));
    return [&items, &jobs, c](size_t j) {
      const TJob& job = jobs[j];
      const std::string in = items[job.Item].Read(job.Offset, job.Size, job.Last);
      TResult result;
      if (job.Kind == TJob::Whole) {
        result.Out = Compress(c->get(), in);
      } else if (job.Kind == TJob::Block) {
        result.Out.resize(libdeflate_deflate_compress_bound(c->get(), in.size()));
        const size_t n =
            libdeflate_deflate_compress(c->get(), in.data(), in.size(), result.Out.data(), result.Out.size());
        if (n == 0) throw EBadInput("compression failed");
        result.Out.resize(n);
        if (!job.Last) MakeJoinable(result.Out);
        result.Adler = libdeflate_adler32(1, in.data(), in.size());
      } else {
        result.Out = in;
      }
      return result;
    };
  };
  uint32_t adler = 1;
  auto take = [&](size_t j, TResult& result) {
    const TJob& job = jobs[j];
    if (job.First) sink.Begin(job.Item);
    if (job.Kind == TJob::Block) {
      if (job.First) {
        sink.Data(ZlibHeader(level));
        adler = 1;
      }
      adler = static_cast<uint32_t>(adler32_combine(adler, result.Adler, static_cast<z_off_t>(job.Size)));
    }
    sink.Data(result.Out);
    if (job.Kind == TJob::Block && job.Last) sink.Data(BigEndian32(adler));
    if (sink.Consumed) sink.Consumed(job.Size);
    if (job.Last) sink.End(job.Item);
  };
  RunInOrder<TResult>(
      jobs.size(), threads, [&jobs](size_t j) { return static_cast<uint64_t>(jobs[j].Size); }, newWorker, take,
      JobsWithin(limits, threads, memory, kCompressorMemory));
}

std::string ZlibCompress(const std::string& data, int level) {
  TCompressor c = MakeCompressor(level);
  return Compress(c.get(), data);
}

std::string ZlibCompressInBlocks(const std::string& data, int level, size_t blockSize, unsigned threads) {
  CheckCompressionLevel(level);
  TStoreItem item{data.size(), true,
                  [&](uint64_t offset, size_t count, bool) { return data.substr(static_cast<size_t>(offset), count); }};
  // The block path even for data that fits one block: that is what this shows.
  if (data.size() <= blockSize && data.size() > 1) blockSize = (data.size() + 1) / 2;
  std::string out;
  StoreItems({item}, level, blockSize, {threads, 0, {}},
             {[](size_t) {}, [&](const std::string& s) { out += s; }, [](size_t) {}, {}});
  return out;
}

}  // namespace sx::tools
