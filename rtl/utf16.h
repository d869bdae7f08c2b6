// UTF-8 and UTF-16, the forms of Unicode text in our files and in Windows' own structures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sx {

// Nothing when Text is not well-formed UTF-8.
std::optional<std::u16string> FromUtf8ToUtf16(std::string_view text);
// Unpaired surrogates are written as they stand.
std::string FromUtf16ToUtf8(std::u16string_view text);

}  // namespace sx
