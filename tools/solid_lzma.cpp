#include "tools/solid_lzma.h"

#include <lzma.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "storage/branch_filter.h"
#include "storage/sx_header.h"
#include "tools/manifest.h"  // EBadInput
#include "tools/ordered_work.h"

namespace sx::tools {

namespace {

// The LZMA properties that open each stream: lc/lp/pb in one byte, the dictionary size.
constexpr size_t kPropsSize = 5;

// The strongest preset (not the "extreme" one: 1 % smaller for a fifth more time), with a
// dictionary no larger than the stream it compresses.
lzma_options_lzma OptionsFor(size_t size, uint32_t preset = 9) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, preset)) throw EBadInput("liblzma lacks its preset " + std::to_string(preset));
  options.dict_size = static_cast<uint32_t>(std::clamp<size_t>(size, LZMA_DICT_SIZE_MIN, kSolidStreamSize));
  return options;
}

// Room for a stream's output: its bytes and a sixteenth, which LZMA never passes.
size_t OutputRoom(size_t size) { return kPropsSize + size + size / 16 + 4096; }

}  // namespace

std::string LzmaCompress(const std::string& data, uint32_t preset) {
  lzma_options_lzma options = OptionsFor(data.size(), preset);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(kPropsSize, '\0');
  if (lzma_properties_encode(filters, reinterpret_cast<uint8_t*>(out.data())) != LZMA_OK)
    throw EBadInput("liblzma cannot encode the LZMA properties");
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&z, filters) != LZMA_OK) throw EBadInput("out of memory for the LZMA encoder");
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&z, lzma_end);
  out.resize(OutputRoom(data.size()));
  z.next_in = reinterpret_cast<const uint8_t*>(data.data());
  z.avail_in = data.size();
  size_t done = kPropsSize;
  for (;;) {
    if (done == out.size()) out.resize(out.size() * 2);
    z.next_out = reinterpret_cast<uint8_t*>(out.data()) + done;
    z.avail_out = out.size() - done;
    const lzma_ret ret = lzma_code(&z, LZMA_FINISH);
    done = out.size() - z.avail_out;
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) throw EBadInput("LZMA compression failed (liblzma error " + std::to_string(ret) + ")");
  }
  out.resize(done);
  return out;
}

namespace {

// A block's stream: the items' bytes from Offset of the first one, Size bytes in all.
struct TJob {
  size_t FirstItem = 0, EndItem = 0;  // the items it holds bytes of
  uint64_t Offset = 0;
  size_t Size = 0;
  bool FirstOfBlock = false, LastOfBlock = false;
  bool Raw = false;  // an item stored as it is
};

struct TPlan {
  std::vector<TJob> Jobs;
  std::vector<uint8_t> Coding;
};

TPlan PlanBlocks(const std::vector<TStoreItem>& items, size_t streamSize) {
  TPlan plan;
  plan.Coding.assign(items.size(), kStoredAsIs);
  for (size_t i = 0; i < items.size();) {
    const TStoreItem& item = items[i];
    if (!item.Compress || item.Size > streamSize) {
      // Cut into pieces: a raw item is copied piece by piece, a large one compressed so.
      if (item.Compress) plan.Coding[i] = kSolidFirst;
      const size_t piece = item.Compress ? streamSize : 4u << 20;
      uint64_t at = 0;
      do {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, item.Size - at));
        plan.Jobs.push_back({i, i + 1, at, n, at == 0, at + n == item.Size, !item.Compress});
        at += n;
      } while (at < item.Size);
      ++i;
      continue;
    }
    // Small items while they fit one stream.
    size_t size = 0, last = i;
    while (last < items.size() && items[last].Compress && size + items[last].Size <= streamSize)
      size += static_cast<size_t>(items[last++].Size);
    plan.Coding[i] = kSolidFirst;
    for (size_t k = i + 1; k < last; ++k) plan.Coding[k] = kSolidNext;
    plan.Jobs.push_back({i, last, 0, size, true, true, false});
    i = last;
  }
  return plan;
}

// The bytes of a job: a piece of one item, or whole items one after the other, read in pieces of
// at most kReadPiece so that the job holds little more than its own bytes.
constexpr size_t kReadPiece = 4u << 20;

// The offset of the trial's sample in a file of Size bytes: the middle, past the headers and
// tables that open a program image, on a span's start.
uint64_t SampleOffset(uint64_t size) {
  if (size <= kBranchTrialSize) return 0;
  return (size - kBranchTrialSize) / 2 / kBranchSpan * kBranchSpan;
}

// Whether Item's bytes go through the branch converter, read from the item.
bool ItemConversionPays(const TStoreItem& item) {
  constexpr size_t kHead = 4096;
  if (!item.Compress || item.Size < kHead) return false;
  const std::string head = item.Read(0, kHead, item.Size == kHead);
  const uint64_t at = SampleOffset(item.Size);
  const size_t n = static_cast<size_t>(std::min<uint64_t>(kBranchTrialSize, item.Size - at));
  return BranchConversionPays(head, item.Read(at, n, at + n == item.Size), at);
}

// Data, the whole of one item, through the converter where that pays.
bool ConvertWhereItPays(std::string& data) {
  const uint64_t at = SampleOffset(data.size());
  const size_t n = std::min(kBranchTrialSize, data.size() - static_cast<size_t>(at));
  if (!BranchConversionPays(data.substr(0, 4096), data.substr(at, n), at)) return false;
  ConvertBranchSpans(reinterpret_cast<uint8_t*>(data.data()), data.size(), 0, true);
  return true;
}

// A block of several files: its program images (Images: each item, where it starts, its size) go
// through the converter together or not at all, as a trial of the whole block says. A file's
// own trial does not see the block: code that two libraries share (a runtime linked into both)
// matches across them as it is, and no longer once each copy's calls are made absolute at its
// own offsets, so converting files one by one made a block of small libraries larger.
struct TImage {
  size_t Item, Start, Size;
};

bool ConvertBlockWhereItPays(std::string& data, const std::vector<TImage>& images) {
  if (images.empty()) return false;
  std::string converted = data;
  for (const TImage& image : images)
    ConvertBranchSpans(reinterpret_cast<uint8_t*>(converted.data()) + image.Start, image.Size, 0, true);
  if (LzmaCompress(converted, 1).size() >= LzmaCompress(data, 1).size()) return false;
  data.swap(converted);
  return true;
}

// Converted[i] is set by the one job that holds item i's first byte.
std::string ReadJob(const std::vector<TStoreItem>& items, const TJob& job, std::vector<uint8_t>& converted) {
  if (job.EndItem == job.FirstItem + 1) {
    const TStoreItem& item = items[job.FirstItem];
    // A piece of a larger file: every piece decides alike, from the same sample.
    const bool convert = !job.Raw && item.Size > job.Size && ItemConversionPays(item);
    if (job.Offset == 0 && item.Size > job.Size) converted[job.FirstItem] = convert;
    if (!convert) {
      std::string data = item.Read(job.Offset, job.Size, job.Offset + job.Size == item.Size);
      if (item.Size == job.Size && !job.Raw) converted[job.FirstItem] = ConvertWhereItPays(data);
      return data;
    }
    // Whole spans, each converted from its own start as the reader converts it back.
    const uint64_t from = job.Offset / kBranchSpan * kBranchSpan;
    const uint64_t to =
        std::min<uint64_t>(item.Size, (job.Offset + job.Size + kBranchSpan - 1) / kBranchSpan * kBranchSpan);
    std::string data = item.Read(from, static_cast<size_t>(to - from), to == item.Size);
    ConvertBranchSpans(reinterpret_cast<uint8_t*>(data.data()), data.size(), from, true);
    return data.substr(static_cast<size_t>(job.Offset - from), job.Size);
  }
  std::string data;
  data.reserve(job.Size);
  std::vector<TImage> images;
  for (size_t i = job.FirstItem; i < job.EndItem; ++i) {
    const size_t start = data.size();
    uint64_t at = 0;
    do {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadPiece, items[i].Size - at));
      data += items[i].Read(at, n, at + n == items[i].Size);
      at += n;
    } while (at < items[i].Size);
    if (IsX86Image(reinterpret_cast<const uint8_t*>(data.data()) + start, data.size() - start))
      images.push_back({i, start, data.size() - start});
  }
  if (ConvertBlockWhereItPays(data, images))
    for (const TImage& image : images) converted[image.Item] = 1;
  return data;
}

// What a job holds from its start until its output is handed on: the encoder (match finder and
// dictionary, sized to the stream), its input and its output; a raw piece only its bytes.
uint64_t JobMemory(const TJob& job) { return job.Raw ? job.Size : SolidStreamMemory(job.Size); }

}  // namespace

uint64_t SolidStreamMemory(size_t size) {
  lzma_options_lzma options = OptionsFor(size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  return lzma_raw_encoder_memusage(filters) + size + OutputRoom(size) + kReadPiece;
}

bool BranchConversionPays(const std::string& head, const std::string& sample, uint64_t sampleOffset) {
  if (!IsX86Image(reinterpret_cast<const uint8_t*>(head.data()), head.size())) return false;
  std::string converted = sample;
  ConvertBranchSpans(reinterpret_cast<uint8_t*>(converted.data()), converted.size(), sampleOffset, true);
  // Preset 1: a tenth of the time of the package's own, and the same verdict on code.
  return LzmaCompress(converted, 1).size() < LzmaCompress(sample, 1).size();
}

TSolidLayout StoreItemsSolid(const std::vector<TStoreItem>& items, size_t streamSize, const TWorkLimits& limits,
                             const TStoreSink& sink) {
  if (streamSize == 0 || streamSize > kSolidStreamSize)
    throw EBadInput("the stream size of a solid package is 1 to " + std::to_string(kSolidStreamSize) + " bytes");
  const TPlan plan = PlanBlocks(items, streamSize);
  std::vector<uint8_t> converted(items.size(), 0);
  std::vector<uint64_t> memory(plan.Jobs.size());
  for (size_t j = 0; j < plan.Jobs.size(); ++j) memory[j] = JobMemory(plan.Jobs[j]);
  const unsigned threads = WorkersWithin(limits, memory, "a solid stream's LZMA encoder and buffers");
  auto newWorker = [&]() -> std::function<std::string(size_t)> {
    return [&](size_t j) {
      const TJob& job = plan.Jobs[j];
      std::string data = ReadJob(items, job, converted);
      return job.Raw ? data : LzmaCompress(data);
    };
  };
  auto take = [&](size_t j, std::string& stored) {
    const TJob& job = plan.Jobs[j];
    if (job.FirstOfBlock) sink.Begin(job.FirstItem);
    sink.Data(stored);
    if (sink.Consumed) sink.Consumed(job.Size);
    if (job.LastOfBlock) sink.End(job.FirstItem);
  };
  RunInOrder<std::string>(
      plan.Jobs.size(), threads, [&plan](size_t j) { return static_cast<uint64_t>(plan.Jobs[j].Size); }, newWorker,
      take, JobsWithin(limits, threads, memory));
  return {plan.Coding, converted};
}

}  // namespace sx::tools
