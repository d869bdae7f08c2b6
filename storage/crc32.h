// CRC-32 as zlib and every archiver compute it (reflected, polynomial 0xEDB88320): the check
// that a package keeps of each entry's stored bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtl/stream.h"

namespace sx {

// Continues Crc (0 to start) over Size bytes at Data.
uint32_t Crc32(uint32_t crc, const void* data, size_t size) noexcept;

// Continues Crc (0 to start) over what Stream holds from its position to its end (left there).
uint32_t Crc32Of(TStream& stream, uint32_t crc = 0);

}  // namespace sx
