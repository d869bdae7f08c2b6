// Compressing on several threads: files compressed whole, one per thread, and a large file cut into
// blocks that are compressed in parallel into one ordinary zlib stream (each block ended on a
// byte boundary, the adler32 values combined), which any inflater reads unchanged. The output
// does not depend on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/resource_limits.h"

namespace sx::tools {

// One thing to store: a file's bytes, read in pieces by Read(offset, count), which raises
// EBadInput when the file is not what it was when the build began.
struct TStoreItem {
  uint64_t Size = 0;
  bool Compress = true;
  std::function<std::string(uint64_t offset, size_t count, bool last)> Read;
};

// Receives the stored bytes of each item in order: Begin(item), Data..., End(item); and, when
// set, Consumed(bytes) for each piece of an item's own bytes as its stored form is handed on.
struct TStoreSink {
  std::function<void(size_t)> Begin;
  std::function<void(const std::string&)> Data;
  std::function<void(size_t)> End;
  std::function<void(uint64_t)> Consumed;
};

// What a worker's compressor holds at most (libdeflate's level 12 takes 9 MiB).
inline constexpr uint64_t kCompressorMemory = 16u << 20;

// Stores Items: each compressed item above BlockSize is compressed in blocks of that size;
// jobs run on Limits.Threads workers (fewer where their compressors would not fit
// Limits.Memory), at most a few ahead of the one thread that hands their output to Sink in
// order, so memory stays bounded whatever the sizes.
void StoreItems(const std::vector<TStoreItem>& items, int level, size_t blockSize, const TWorkLimits& limits,
                const TStoreSink& sink);

// Raises EBadInput for a level that libdeflate does not have (0 to 12).
void CheckCompressionLevel(int level);

// The zlib stream (RFC 1950) of Data at Level.
std::string ZlibCompress(const std::string& data, int level);

// One zlib stream of Data made of blocks of BlockSize compressed independently (on Threads
// threads, 0: one per CPU), as BuildPackage stores a large file.
std::string ZlibCompressInBlocks(const std::string& data, int level, size_t blockSize, unsigned threads);

}  // namespace sx::tools
