// Blowfish-CBC throughput of our cipher against OpenSSL's C implementation, same buffer.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>

#include <random>
#include <vector>

#include "crypto/blowfish.h"

namespace {

// 16 MiB is a whole number of 8-byte Blowfish blocks (2,097,152), so no pass ends in a partial
// block, and the size fits the int32_t casts below.
constexpr size_t kBufferSize = 16u << 20;
const std::string kKey = "benchmark key 16";

// The fixed seed gives every benchmark the same bytes on each run, so differences in time do not
// come from the input.
std::vector<uint8_t> RandomBuffer() {
  std::vector<uint8_t> data(kBufferSize);
  std::mt19937 rng(1);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  return data;
}

void BM_BlowfishCbcDecrypt(benchmark::State& state) {
  std::vector<uint8_t> data = RandomBuffer();
  sx::TBlowfish bf;
  bf.SetKey(kKey);
  for (auto _ : state) {
    bf.Decrypt(data.data(), static_cast<int32_t>(data.size()));
    benchmark::ClobberMemory();
  }
  // Both factors are widened before the product: in 32 bits, 256 iterations of 2^24 bytes would
  // already wrap to zero.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBufferSize));
}
BENCHMARK(BM_BlowfishCbcDecrypt)->Unit(benchmark::kMillisecond);

void BM_OpenSslBlowfishCbcDecrypt(benchmark::State& state) {
  std::vector<uint8_t> data = RandomBuffer();
  std::vector<uint8_t> out(data.size());
  BF_KEY key;
  BF_set_key(&key, static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(kKey.data()));
  for (auto _ : state) {
    // BF_cbc_encrypt writes the chaining value back into iv, so it is reset inside the loop;
    // otherwise each pass would start from the last block of the one before.
    unsigned char iv[8] = {};
    BF_cbc_encrypt(data.data(), out.data(), static_cast<long>(data.size()), &key, iv, BF_DECRYPT);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBufferSize));
}
BENCHMARK(BM_OpenSslBlowfishCbcDecrypt)->Unit(benchmark::kMillisecond);

void BM_BlowfishCbcEncrypt(benchmark::State& state) {
  std::vector<uint8_t> data = RandomBuffer();
  sx::TBlowfish bf;
  bf.SetKey(kKey);
  for (auto _ : state) {
    bf.Encrypt(data.data(), static_cast<int32_t>(data.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBufferSize));
}
BENCHMARK(BM_BlowfishCbcEncrypt)->Unit(benchmark::kMillisecond);

void BM_BlowfishSetKey(benchmark::State& state) {
  sx::TBlowfish bf;
  for (auto _ : state) {
    bf.SetKey(kKey);
    // Nothing else here reads the result of SetKey, so handing it to DoNotOptimize keeps the
    // compiler from dropping the work being timed.
    benchmark::DoNotOptimize(bf.PArray());
  }
}
BENCHMARK(BM_BlowfishSetKey);

void BM_OpenSslBlowfishSetKey(benchmark::State& state) {
  BF_KEY key;
  for (auto _ : state) {
    BF_set_key(&key, static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(kKey.data()));
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_OpenSslBlowfishSetKey);

}  // namespace
