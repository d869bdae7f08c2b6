// Little-endian fields on a stream: every integer of the package is stored so.
#pragma once

#include <bit>
#include <cstdint>

#include "rtl/little_endian.h"
#include "rtl/stream.h"

namespace sx {

template <le::Integer T>
T ReadLE(TStream& stream) {
  uint8_t bytes[sizeof(T)];
  stream.ReadBuffer(bytes, sizeof bytes);
  return le::Load<T>(bytes);
}

template <le::Integer T>
void WriteLE(TStream& stream, T value) {
  uint8_t bytes[sizeof(T)];
  le::Store(bytes, value);
  stream.WriteBuffer(bytes, sizeof bytes);
}

inline double ReadDoubleLE(TStream& stream) { return std::bit_cast<double>(ReadLE<uint64_t>(stream)); }
inline void WriteDoubleLE(TStream& stream, double value) { WriteLE(stream, std::bit_cast<uint64_t>(value)); }

}  // namespace sx
