#include "storage/crc32.h"

#include <array>
#include <memory>

namespace sx {

namespace {

// Four tables, made on first use rather than stored: a byte at a time through the first, and
// four bytes at a time through all of them.
struct TCrcTables {
  std::array<std::array<uint32_t, 256>, 4> T;
  TCrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      T[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (size_t t = 1; t < 4; ++t) T[t][i] = (T[t - 1][i] >> 8) ^ T[0][T[t - 1][i] & 0xFF];
  }
};

}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t size) noexcept {
  static const TCrcTables tables;
  const auto& t = tables.T;
  const auto* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
  for (; size >= 4; size -= 4, p += 4) {
    crc ^= static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
    crc = t[3][crc & 0xFF] ^ t[2][(crc >> 8) & 0xFF] ^ t[1][(crc >> 16) & 0xFF] ^ t[0][crc >> 24];
  }
  for (; size > 0; --size) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return ~crc;
}

uint32_t Crc32Of(TStream& stream, uint32_t crc) {
  constexpr int32_t kPiece = 256 << 10;
  const auto buffer = std::make_unique<uint8_t[]>(kPiece);
  for (int32_t n; (n = stream.Read(buffer.get(), kPiece)) > 0;) crc = Crc32(crc, buffer.get(), static_cast<size_t>(n));
  return crc;
}

}  // namespace sx
