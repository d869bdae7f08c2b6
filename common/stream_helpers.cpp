/*
 * Stores a string as a two-byte length and its bytes, and reads it back through calls that raise
 * on a short transfer instead of returning part of a string.
 */
#include "common/stream_helpers.h"

#include <cstdint>

#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/little_endian.h"

namespace sx {

std::string ReadPrefixedString(TStream& stream) {
  uint8_t prefix[2];
  stream.ReadBuffer(prefix, 2);
  // Loaded as unsigned, so the length is never negative: bytes 2C 01 give 300.
  const int32_t length = le::Load<uint16_t>(prefix);
  std::string text(static_cast<size_t>(length), '\0');
  stream.ReadBuffer(text.data(), length);
  return text;
}

void WritePrefixedString(TStream& stream, std::string_view text) {
  if (text.size() > 0xFFFF)
    throw EWriteError(Format("String of %u bytes exceeds the 65535 a package can hold", unsigned(text.size())));
  uint8_t prefix[2];
  le::Store(prefix, static_cast<uint16_t>(text.size()));
  stream.WriteBuffer(prefix, 2);
  stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace sx
