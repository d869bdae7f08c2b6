/*
 * Converts between UTF-8 text in memory and the bytes of a text file. Reading picks the encoding
 * by the leading mark, and writing puts a mark only before UTF-16, so that the reader can tell it
 * from code page text.
 */
#include "rtl/text_file.h"

#include <memory>

#include "rtl/utf16.h"
#ifdef _WIN32
#include <windows.h>

#include "rtl/wide_text.h"
#endif

namespace sx {

std::string TextOfFileBytes(const std::string& bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    // The mark's two bytes are left out and an odd last byte is dropped: 7 bytes hold 2 units.
    const size_t count = (bytes.size() - 2) / 2;
#ifdef _WIN32
    // The system's own order and unit.
    return Utf8Of(reinterpret_cast<const wchar_t*>(bytes.data() + 2), count);
#else
    const std::unique_ptr<char16_t[]> units(new char16_t[count + 1]);
    for (size_t i = 0; i < count; ++i)
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                       static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
    return FromUtf16ToUtf8(std::u16string_view(units.get(), count));
#endif
  }
  // compare takes no more than the string has, so a file shorter than three bytes simply does not
  // match.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
#ifdef _WIN32
  return Utf8FromCodePage(bytes, CP_ACP);
#else
  return bytes;
#endif
}

std::string Utf16FileBytes(const std::string& text) {
#ifdef _WIN32
  // The system's own unit and order, without an array of our own.
  const TWide wide(text);
  return std::string("\xFF\xFE")
      .append(reinterpret_cast<const char*>(static_cast<const wchar_t*>(wide)),
              static_cast<size_t>(wide.Length()) * sizeof(wchar_t));
#else
  // Sized for the largest case, one unit for each byte of UTF-8, and cut down below. A two-byte
  // letter reserves 6 bytes and keeps 4, mark included.
  std::string bytes(2 + 2 * text.size(), '\0');
  bytes[0] = '\xFF';
  bytes[1] = '\xFE';
  const std::unique_ptr<char16_t[]> units(new char16_t[text.size() + 1]);
  const size_t count = DecodeUtf8(text, units.get());
  for (size_t i = 0; i < count; ++i) {
    bytes[2 + 2 * i] = static_cast<char>(units[i] & 0xFF);
    bytes[3 + 2 * i] = static_cast<char>(units[i] >> 8);
  }
  bytes.resize(2 + 2 * count);
  return bytes;
#endif
}

std::string FileBytesOfText(const std::string& text, bool unicode) {
#ifdef _WIN32
  std::string bytes;
  // A conversion that fails falls through to UTF-16, so the caller has no error to handle.
  if (ToAnsi(text, bytes) && !unicode) return bytes;
  return Utf16FileBytes(text);
#else
  (void)unicode;
  return text;
#endif
}

}  // namespace sx
