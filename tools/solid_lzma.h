// Compressing a package solid: the files, in table order, as the LZMA streams of blocks of
// several files (storage/sx_header.h: kSolidFirst, kSolidNext), compressed on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/parallel_deflate.h"  // TStoreItem, TStoreSink

namespace sx::tools {

// What a stream of a block holds at most, before compression, and the most that its dictionary
// takes: a block of small files is one stream, a larger file a block of its own cut into
// streams of this size, compressed in parallel.
inline constexpr size_t kSolidStreamSize = 48u << 20;

// Stores Items solid. A block gathers compressed items in order while they fit one stream
// (StreamSize bytes, kSolidStreamSize in a build); a larger item is a block of its own, cut into
// streams of that size; an item that is not to be
// compressed is stored as it is between blocks. Sink sees Begin(first item), Data..., End(first
// item) for each block (its stored bytes) and for each item stored as it is; Consumed for the
// items' bytes as they are done. Returns each item's coding: kSolidFirst, kSolidNext or
// kStoredAsIs. Encoders run on Limits.Threads workers, fewer where their encoders and buffers
// would not fit Limits.Memory, which bounds the streams in flight too; EBadInput when one
// stream's encoder does not fit. The bytes do not depend on the limits: each stream's settings
// come from its size alone.
// An item of x86 or x64 program code goes through the branch converter (storage/branch_filter.h)
// before it is compressed where a trial of a fast LZMA preset says that it compresses smaller so:
// a block of its own (a large file) on at most kBranchTrialSize bytes from its middle, a block of
// several files on the whole block, whose program images are converted together or not at all.
struct TSolidLayout {
  std::vector<uint8_t> Coding;
  std::vector<uint8_t> Converted;  // 1: the item's bytes went through the branch converter
};
TSolidLayout StoreItemsSolid(const std::vector<TStoreItem>& items, size_t streamSize, const TWorkLimits& limits,
                             const TStoreSink& sink);

inline constexpr size_t kBranchTrialSize = 4u << 20;

// Whether the branch converter makes a file whose first bytes are Head smaller: Sample, its bytes
// from SampleOffset (a multiple of kBranchSpan), compressed by a fast preset with the converter
// and without.
bool BranchConversionPays(const std::string& head, const std::string& sample, uint64_t sampleOffset);

// What the compression of a stream of Size bytes holds: its encoder (match finder and
// dictionary, sized to the stream), its bytes and room for its output.
uint64_t SolidStreamMemory(size_t size);

// Data as one stream in the package's form: the five bytes of LZMA properties, then the
// compressed data with its end mark (a compressed resource of a solid package).
// Preset is liblzma's (9 in a package; a trial takes a faster one).
std::string LzmaCompress(const std::string& data, uint32_t preset = 9);

}  // namespace sx::tools
