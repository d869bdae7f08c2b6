// Strings with a 16-bit length prefix, the string encoding of the package header.
#pragma once

#include <string>
#include <string_view>

#include "rtl/stream.h"

namespace sx {

// Length (uint16, least significant byte first), then that many bytes. A stream that ends
// inside the string raises EReadError, so a damaged header is noticed where it breaks.
std::string ReadPrefixedString(TStream& stream);
// The mirror of ReadPrefixedString. A text longer than 65535 bytes cannot be stored and
// raises EWriteError before anything is written.
void WritePrefixedString(TStream& stream, std::string_view text);

}  // namespace sx
