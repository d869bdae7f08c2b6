// The image checksum of the optional header, as the system computes it: what sxpack writes and
// verify checks, and what the setup checks of itself before it changes anything. Portable and
// small, so that the stub can carry it without the rest of the PE reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtl/stream.h"

namespace sx::pe {

// The checksum fed the file's bytes in order, in pieces of any size, the checksum field itself
// counted as zero.
class TImageChecksum {
 public:
  // FieldOffset: where the checksum field lies in the file.
  explicit TImageChecksum(uint64_t fieldOffset) : field_(fieldOffset) {}
  void Add(const void* data, size_t size);
  uint32_t Value() const;

 private:
  uint64_t field_;
  uint64_t position_ = 0;
  uint64_t sum_ = 0;
  uint32_t pendingLow_ = 0;  // the first byte of a word whose second has not come yet
};
uint32_t ImageChecksum(const std::string& bytes);

struct TImageChecksums {
  uint32_t Stored = 0;    // the field (0: none was written)
  uint32_t Computed = 0;  // what the bytes give
};

// Reads Image (a whole file, from its start) once. False when it is no PE image (no "MZ" and
// "PE" signatures where they belong).
bool ReadImageChecksums(TStream& image, TImageChecksums& sums);

}  // namespace sx::pe
