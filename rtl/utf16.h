// UTF-8 and UTF-16, the forms of Unicode text in our files and in Windows' own structures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sx {

// Nothing when Text is not well-formed UTF-8.
std::optional<std::u16string> FromUtf8ToUtf16(std::string_view text);
// Unpaired surrogates are written as they stand (as three bytes each), so that every UTF-16
// text, a Windows name that is not well-formed included, comes back exactly from the next call.
std::string FromUtf16ToUtf8(std::u16string_view text);
// The UTF-16 of Text into Out, which holds at least Text.size() units; the count written.
// Never fails: a byte that starts no sequence, or a sequence cut short, gives U+FFFD. The
// three-byte forms of surrogates (written by FromUtf16ToUtf8) give the surrogate back.
size_t DecodeUtf8(std::string_view text, char16_t* out);

}  // namespace sx
