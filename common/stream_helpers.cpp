#include "common/stream_helpers.h"

#include <cstdint>

#include "rtl/exceptions.h"

namespace sx {

std::string ReadPrefixedString(TStream& stream) {
  uint8_t prefix[2];
  stream.ReadBuffer(prefix, 2);
  const int32_t length = prefix[0] | (prefix[1] << 8);
  std::string text(static_cast<size_t>(length), '\0');
  stream.ReadBuffer(text.data(), length);
  return text;
}

void WritePrefixedString(TStream& stream, std::string_view text) {
  if (text.size() > 0xFFFF) throw EWriteError("String of " + std::to_string(text.size()) + " bytes exceeds the 65535 a package can hold");
  const uint8_t prefix[2] = {static_cast<uint8_t>(text.size() & 0xFF), static_cast<uint8_t>(text.size() >> 8)};
  stream.WriteBuffer(prefix, 2);
  stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace sx
