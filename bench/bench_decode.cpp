// The payload decode chain against bare zlib on the same stream of a 64 MiB mixed corpus.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>

#include "crypto/blowfish.h"
#include "storage/decode_file.h"

namespace {

constexpr size_t kCorpusSize = 64u << 20;

// Text, random bytes, runs and structured records, in 1 MiB pieces.
std::string MixedCorpus() {
  std::mt19937 rng(7);
  const char* words[] = {"setup ",    "install ", "the ", "file ", "folder ",
                         "registry ", "program ", "of ",  "and ",  "to "};
  std::string out;
  out.reserve(kCorpusSize);
  for (int piece = 0; out.size() < kCorpusSize; ++piece) {
    // Each piece ends 1 MiB further on, clamped to the corpus size: 64 pieces, 16 of each kind.
    const size_t end = std::min(kCorpusSize, out.size() + (1u << 20));
    switch (piece % 4) {
      case 0:
        while (out.size() < end) out += words[rng() % 10];
        break;
      case 1:
        while (out.size() < end) out += static_cast<char>(rng());
        break;
      case 2:
        while (out.size() < end) out.append(1 + rng() % 300, static_cast<char>(rng() % 4));
        break;
      default:
        // Records are 8 bytes: a counter that restarts with each piece, then four constant bytes.
        // The explicit length 4 is needed because that literal begins with zero bytes.
        for (uint32_t i = 0; out.size() < end; ++i)
          out.append(reinterpret_cast<const char*>(&i), 4).append("\0\0\x10\x20", 4);
        break;
    }
    // A word or a run may pass the end of its piece; cutting it back keeps each piece at exactly 1
    // MiB.
    out.resize(end);
  }
  return out;
}

struct TFixture {
  std::string corpus = MixedCorpus();
  std::string packed;
  std::string encrypted;
  TFixture() {
    // compressBound gives the worst-case size, so compress2 cannot run out of room. It then
    // replaces size with the real length, to which packed is cut below.
    uLongf size = compressBound(static_cast<uLong>(corpus.size()));
    packed.resize(size);
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(corpus.data()),
              static_cast<uLong>(corpus.size()), 9);
    packed.resize(size);
    encrypted = packed;
    // Blowfish works on 8-byte blocks, so the length is rounded up with zero bytes: 13 becomes (13
    // + 7) / 8 * 8 = 16, while 16 stays 16.
    encrypted.resize((packed.size() + 7) / 8 * 8, '\0');
    sx::EncryptBuffer(encrypted.data(), static_cast<int32_t>(encrypted.size()), "bench password");
  }
};

// Built on the first call and shared afterwards. The benchmarks call it before their timing loops,
// so generating and compressing the corpus is not measured.
const TFixture& Fixture() {
  static TFixture f;
  return f;
}

class TBytes : public sx::TCustomMemoryStream {
 public:
  // The const_cast only satisfies SetPointer; Write below refuses all data, so the shared
  // fixture's bytes are not changed through it.
  explicit TBytes(const std::string& s) { SetPointer(const_cast<char*>(s.data()), static_cast<int64_t>(s.size())); }
  int32_t Write(const void*, int32_t) override { return 0; }
};

// Writes into a buffer allocated once, as bare zlib does.
class TFixedSink : public sx::TStream {
 public:
  explicit TFixedSink(std::string& buffer) : buffer_(buffer) {}
  int32_t Read(void*, int32_t) override { return 0; }
  // Copies without a bounds check: the total written must not exceed the buffer, which DecodeChain
  // sizes to the whole corpus.
  int32_t Write(const void* data, int32_t count) override {
    std::memcpy(buffer_.data() + at_, data, static_cast<size_t>(count));
    at_ += static_cast<size_t>(count);
    return count;
  }
  int64_t Seek(int64_t, uint16_t) override { return static_cast<int64_t>(at_); }

 private:
  std::string& buffer_;
  size_t at_ = 0;
};

void BM_RawZlibInflate(benchmark::State& state) {
  const TFixture& f = Fixture();
  std::string out(f.corpus.size(), '\0');
  for (auto _ : state) {
    // uncompress reads size as the room available and overwrites it with the length produced, so
    // it is set again for each pass.
    uLongf size = static_cast<uLongf>(out.size());
    uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(f.packed.data()),
               static_cast<uLong>(f.packed.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.corpus.size()));
}
BENCHMARK(BM_RawZlibInflate)->Unit(benchmark::kMillisecond);

void DecodeChain(benchmark::State& state, const std::string& stored, const std::string& password) {
  const TFixture& f = Fixture();
  std::string out(f.corpus.size(), '\0');
  sx::TFileInfo file;
  file.Compressed = 1;
  // The compressed length before padding, for both variants; the encrypted data may be up to 7
  // bytes longer.
  file.PlainSize = static_cast<int32_t>(f.packed.size());
  for (auto _ : state) {
    // Source and sink are made anew for each pass so that both start at the beginning; a reused
    // sink would go on writing past the end of out.
    TBytes source(stored);
    TFixedSink sink(out);
    sx::DecodeFile(source, sink, password, file);
    benchmark::DoNotOptimize(out.data());
  }
  // Checked after the loop to keep the comparison out of the timing; it sees what the last pass
  // left in out.
  if (out != f.corpus) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.corpus.size()));
}

void BM_DecodeChainInflate(benchmark::State& state) { DecodeChain(state, Fixture().packed, ""); }
BENCHMARK(BM_DecodeChainInflate)->Unit(benchmark::kMillisecond);

void BM_DecodeChainDecryptInflate(benchmark::State& state) {
  DecodeChain(state, Fixture().encrypted, "bench password");
}
BENCHMARK(BM_DecodeChainDecryptInflate)->Unit(benchmark::kMillisecond);

}  // namespace
