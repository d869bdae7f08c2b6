#include "common/shown_text.h"

#include <cstdarg>

#include "common/run_state.h"
#include "common/text_helpers.h"
#include "rtl/format.h"

namespace sx {

std::string ConversionsOf(std::string_view format) {
  std::string kinds;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // Flags, width, precision and length up to the conversion's letter.
    size_t k = i + 1;
    while (k < format.size() && std::string_view("-+ #0123456789.*hlLqjzt").find(format[k]) != std::string_view::npos)
      ++k;
    if (k == format.size()) {
      kinds += '?';  // cut off: never the same as a whole conversion
      break;
    }
    if (format[k] != '%') kinds.append(format.substr(i + 1, k - i));
    i = k;
  }
  return kinds;
}

const char* ShownText(int index, const char* fallback) {
  TStringList* texts = CurrentRun().Texts;
  if (!texts || index < 0 || index >= texts->Count() || texts->Strings(index).empty()) return fallback;
  if (ConversionsOf(texts->Strings(index)) != ConversionsOf(fallback)) return fallback;
  // Once: the expanded text holds no "\n" that a second call could take for a line break.
  if (texts->Strings(index).find("\\n") != std::string::npos)
    texts->Put(index, ExpandLineBreaks(texts->Strings(index)));
  return texts->Strings(index).c_str();
}

std::string ShownFormat(int index, const char* english, ...) {
  const char* format = ShownText(index, english);
  va_list args;
  va_start(args, english);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

bool IsRightToLeftLanguage(uint16_t langId) {
  // Arabic, Hebrew, Urdu, Persian, Syriac, Divehi, Pashto, Uyghur, Yiddish (by the primary language).
  static const unsigned char kRightToLeft[] = {0x01, 0x0D, 0x20, 0x29, 0x5A, 0x65, 0x63, 0x80, 0x3D};
  for (const unsigned char primary : kRightToLeft)
    if ((langId & 0x3FF) == primary) return true;
  return false;
}

}  // namespace sx
