// Little-endian fields on a stream: every integer of the package is stored so.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "rtl/stream.h"

namespace sx {

template <typename T>
  requires std::is_integral_v<T>
T ReadLE(TStream& stream) {
  uint8_t bytes[sizeof(T)];
  stream.ReadBuffer(bytes, sizeof bytes);
  std::make_unsigned_t<T> value = 0;
  for (size_t i = sizeof(T); i-- > 0;) value = static_cast<std::make_unsigned_t<T>>((uint64_t(value) << 8) | bytes[i]);
  return static_cast<T>(value);
}

template <typename T>
  requires std::is_integral_v<T>
void WriteLE(TStream& stream, T value) {
  const auto bits = static_cast<std::make_unsigned_t<T>>(value);
  uint8_t bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(uint64_t(bits) >> (8 * i));
  stream.WriteBuffer(bytes, sizeof bytes);
}

inline double ReadDoubleLE(TStream& stream) { return std::bit_cast<double>(ReadLE<uint64_t>(stream)); }
inline void WriteDoubleLE(TStream& stream, double value) { WriteLE(stream, std::bit_cast<uint64_t>(value)); }

}  // namespace sx
