/*
 * Converts between UTF-8 and UTF-16 without the system's functions. Of the two decoders,
 * FromUtf8ToUtf16 gives up at a malformed sequence, while DecodeUtf8 puts U+FFFD in its place and
 * goes on.
 */
#include "rtl/utf16.h"

#include <cstdint>

namespace sx {

std::optional<std::u16string> FromUtf8ToUtf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits tell how many bytes follow; -1 marks a byte that cannot start a
    // character.
    const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // The last byte needed is at i + extra, so the loop below stays inside the text.
    if (extra < 0 || (extra > 0 && i + static_cast<size_t>(extra) >= s.size())) return std::nullopt;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three following
    // bytes.
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((n & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (n & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper part 0x3D gives 0xD83D and lower ten bits 0x200 give
      // 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Out needs room for one unit per byte of the input; no terminator is written.
size_t DecodeUtf8(std::string_view s, char16_t* out) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i++]);
    const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    uint32_t cp = extra <= 0 ? c : c & (0x3F >> extra);
    int k = 0;
    // Stops before a byte that does not continue the sequence, which is then decoded by itself: E2
    // 82 41 gives U+FFFD and "A".
    while (k < extra && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F), ++k;
    if (extra < 0 || k < extra || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // Four bytes give two units: Out has room, as each unit stands for two bytes or more.
      cp -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      cp = 0xDC00 + (cp & 0x3FF);
    }
    out[n++] = static_cast<char16_t>(cp);
  }
  return n;
}

std::string FromUtf16ToUtf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // A high half counts as a pair only with a low half right after it, and the length is tested
    // before that unit is read.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // Six bits go into each following byte: U+20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace sx
