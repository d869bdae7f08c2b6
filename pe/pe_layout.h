// What the PE reader and writer share: the section kinds they make, alignment, where the
// checksum lies, and reading exact ranges of an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pe/pe_image.h"
#include "pe/pe_records.h"
#include "rtl/stream.h"

namespace sx::pe {

inline constexpr uint32_t kRsrcCharacteristics = kSectionCntInitializedData | kSectionMemRead;
inline constexpr uint32_t kEmptyCharacteristics = kSectionCntUninitializedData | kSectionMemRead;
inline constexpr uint32_t kPageSize = 4096;

[[noreturn]] inline void Bad(const std::string& what) { throw EPeFormatError(what); }

inline uint32_t Align(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Where the checksum field lies in an image whose PE headers start at PeOffset.
inline uint32_t CheckSumFieldOffset(uint32_t peOffset) {
  return peOffset + kPeSignatureSize + TFileHeader::kSize + kCheckSumOffset;
}

// Exactly Count bytes at Offset of Source, else EPeFormatError.
void ReadAt(TStream& source, uint64_t offset, void* buffer, size_t count);

}  // namespace sx::pe
