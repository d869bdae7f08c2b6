#include "tools/stored_name.h"

#include <locale.h>

#include <cwctype>
#include <optional>

#include "rtl/ascii.h"
#include "rtl/utf16.h"

namespace sx::tools {

namespace {

// Upper case by the C library's Unicode tables, a UTF-16 unit at a time as the system's own
// table goes; ASCII alone where the system has no UTF-8 locale.
char16_t UpperCase(char16_t c) {
  // Created on the first call and kept for the life of the process.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 != nullptr) {
    const wint_t upper = ::towupper_l(static_cast<wint_t>(c), utf8);
    // An upper-case form that does not fit into one UTF-16 unit is dropped and the character stays
    // as it is.
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
  }
  return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 'a' + 'A') : c;
}

}  // namespace

std::string WindowsNameKey(std::string_view name) {
  const std::string form = WindowsNameForm(name);
  if (std::optional<std::u16string> text = FromUtf8ToUtf16(form)) {
    for (char16_t& c : *text) c = UpperCase(c);
    return FromUtf16ToUtf8(*text);
  }
  return AsciiUpperCase(form);  // not UTF-8: only its ASCII letters have a case
}

std::string PlainComponent(std::string_view component) {
  std::string plain;
  for (size_t i = 0; i < component.size(); ++i) {
    // A "<" without a closing ">" is no macro and is copied like any other character.
    const size_t close = component[i] == '<' ? component.find('>', i) : std::string_view::npos;
    if (close == std::string_view::npos) {
      plain += component[i];
      continue;
    }
    for (char c : component.substr(i + 1, close - i - 1)) plain += c == ':' ? '_' : c;
    i = close;
  }
  return plain;
}

std::string FolderProblem(std::string_view folder) {
  for (size_t start = 0; start <= folder.size();) {
    size_t end = folder.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = folder.size();
    const std::string plain = PlainComponent(folder.substr(start, end - start));
    start = end + 1;
    // These name no new folder, so they are passed over before the name check.
    if (plain.empty() || plain == "." || plain == "..") continue;
    if (std::string problem = ComponentProblem(plain); !problem.empty()) return problem;
  }
  return "";
}

}  // namespace sx::tools
