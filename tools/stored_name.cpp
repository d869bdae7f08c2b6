#include "tools/stored_name.h"

#include <locale.h>

#include <array>
#include <cstdio>
#include <cwctype>
#include <optional>

#include "rtl/ascii.h"
#include "rtl/utf16.h"

namespace sx::tools {

namespace {

// The length of the control character at Text[At] (a C0 byte, DEL, or a UTF-8 C1 pair), or 0.
size_t ControlAt(std::string_view text, size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

std::string FirstControl(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (const size_t n = ControlAt(text, i)) return Escaped(text.substr(i, n));
  return "";
}

// Windows opens a device for its name whatever extension follows and whatever spaces end the
// base: "con", "CON.txt" and "Con .log" are all the console.
bool IsDeviceName(std::string_view component) {
  std::string base(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  base = AsciiUpperCase(base);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (base == device) return true;
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
  const std::string_view digit = std::string_view(base).substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // The superscript digits one to three count as digits there too.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Upper case by the C library's Unicode tables, a UTF-16 unit at a time as the system's own
// table goes; ASCII alone where the system has no UTF-8 locale.
char16_t UpperCase(char16_t c) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 != nullptr) {
    const wint_t upper = ::towupper_l(static_cast<wint_t>(c), utf8);
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
  }
  return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 'a' + 'A') : c;
}

}  // namespace

std::string WindowsNameKey(std::string_view name) {
  std::string key;
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('\\', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view component = name.substr(start, end - start);
    start = end + 1;
    while (!component.empty() && (component.back() == '.' || component.back() == ' ')) component.remove_suffix(1);
    if (component.empty()) continue;
    if (!key.empty()) key += '\\';
    if (std::optional<std::u16string> text = FromUtf8ToUtf16(component)) {
      for (char16_t& c : *text) c = UpperCase(c);
      key += FromUtf16ToUtf8(*text);
    } else {
      key += AsciiUpperCase(component);  // not UTF-8: only its ASCII letters have a case
    }
  }
  return key;
}

std::string ComponentProblem(std::string_view component) {
  if (const std::string control = FirstControl(component); !control.empty())
    return "holds the control character " + control;
  if (const size_t at = component.find_first_of("<>\"|?*"); at != std::string_view::npos)
    return std::string("holds ") + component[at] + ", which Windows names cannot hold";
  if (IsDeviceName(component)) return "is the name of a Windows device (" + std::string(component) + ")";
  return "";
}

std::string StoredNameProblem(std::string_view name) {
  if (name.empty()) return "is empty";
  if (const std::string control = FirstControl(name); !control.empty()) return "holds the control character " + control;
  if (name.front() == '\\' || name.front() == '/') return "is an absolute path";
  if (name.find('/') != std::string_view::npos) return "holds a slash: folders are separated by backslashes";
  if (name.find(':') != std::string_view::npos) return "holds a colon (a drive letter or a stream name)";
  if (name.back() == '\\') return "ends with a backslash, which names a folder, not a file";
  if (name == "." || name.ends_with("\\.")) return "ends with \".\", which names a folder, not a file";
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('\\', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") return "climbs out of its folder";
    if (std::string problem = ComponentProblem(component); !problem.empty()) return problem;
    start = end + 1;
  }
  return "";
}

std::string PlainComponent(std::string_view component) {
  std::string plain;
  for (size_t i = 0; i < component.size(); ++i) {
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
    if (plain.empty() || plain == "." || plain == "..") continue;
    if (std::string problem = ComponentProblem(plain); !problem.empty()) return problem;
  }
  return "";
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t n = ControlAt(text, i);
    if (n == 0) {
      out += text[i];
      continue;
    }
    std::array<char, 8> code{};
    if (n == 1)
      std::snprintf(code.data(), code.size(), "\\x%02X", static_cast<unsigned char>(text[i]));
    else
      std::snprintf(code.data(), code.size(), "\\u%04X", static_cast<unsigned char>(text[i + 1]));
    out += code.data();
    i += n - 1;
  }
  return out;
}

}  // namespace sx::tools
