/*
 * Judges whether a stored name may be used for a file, and puts names into a form for comparing or
 * for printing. The checks return the problem as text, empty when there is none; StoredNameProblem
 * looks at the whole path first and then hands its components to ComponentProblem. Control
 * characters are found by one function for the checks and for Escaped, so what the checks refuse
 * is what Escaped rewrites.
 */
#include "storage/stored_name.h"

#include "rtl/ascii.h"
#include "rtl/format.h"

namespace sx {

namespace {

// The length of the control character at Text[At] (a C0 byte, DEL, or a UTF-8 C1 pair), or 0.
size_t ControlAt(std::string_view text, size_t at, TNameText encoding) {
  // Where char is signed, bytes from 0x80 on would be negative and count as below 0x20 without the
  // cast.
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (encoding == TNameText::Utf8 && c == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    // C2 85 is one control of 2 bytes; C2 A9 is an ordinary character.
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

// The control comes back escaped, so the message that quotes it stays printable.
std::string FirstControl(std::string_view text, TNameText encoding) {
  for (size_t i = 0; i < text.size(); ++i)
    if (const size_t n = ControlAt(text, i, encoding)) return Escaped(text.substr(i, n), encoding);
  return {};
}

}  // namespace

bool IsDeviceName(std::string_view component) {
  // Cut at the first dot, not the last: "com1.tar.gz" leaves "com1".
  std::string base(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  base = AsciiUpperCase(base);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (base == device) return true;
  // "COM" without a digit is an ordinary name.
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
  const std::string_view digit = std::string_view(base).substr(3);
  // The superscript digits one to three count as digits there too (UTF-8, and code page 1252).
  for (std::string_view superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3", "\xB9", "\xB2", "\xB3"})
    if (digit == superscript) return true;
  // One digit from 1 to 9: "COM0" and "COM10" are no devices here.
  return digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9';
}

std::string ComponentProblem(std::string_view component, TNameText text) {
  if (const std::string control = FirstControl(component, text); !control.empty())
    return Format("holds the control character %s", control.c_str());
  // Slashes and colons are not in this set; StoredNameProblem refuses them before it splits the
  // path.
  if (const size_t at = component.find_first_of("<>\"|?*"); at != std::string_view::npos)
    return Format("holds %c, which Windows names cannot hold", component[at]);
  // A view need not end in a zero byte, so its length goes along.
  if (IsDeviceName(component))
    return Format("is the name of a Windows device (%.*s)", static_cast<int>(component.size()), component.data());
  return {};
}

std::string StoredNameProblem(std::string_view name, TNameText text) {
  // Comes first, because front and back need at least one character.
  if (name.empty()) return "is empty";
  if (const std::string control = FirstControl(name, text); !control.empty())
    return Format("holds the control character %s", control.c_str());
  if (name.front() == '\\' || name.front() == '/') return "is an absolute path";
  if (name.find('/') != std::string_view::npos) return "holds a slash: folders are separated by backslashes";
  if (name.find(':') != std::string_view::npos) return "holds a colon (a drive letter or a stream name)";
  if (name.back() == '\\') return "ends with a backslash, which names a folder, not a file";
  // Only a last "." is refused: "a\.\b" passes, and WindowsNameForm drops the dot.
  if (name == "." || name.ends_with("\\.")) return "ends with \".\", which names a folder, not a file";
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('\\', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") return "climbs out of its folder";
    if (std::string problem = ComponentProblem(component, text); !problem.empty()) return problem;
    start = end + 1;
  }
  return {};
}

// "a\\.\b. \c" becomes "a\b\c": each component loses its trailing dots and spaces, and those left
// empty are skipped.
std::string WindowsNameForm(std::string_view name) {
  std::string form;
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('\\', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view component = name.substr(start, end - start);
    start = end + 1;
    while (!component.empty() && (component.back() == '.' || component.back() == ' ')) component.remove_suffix(1);
    // ".." vanishes here too, so the form suits names that StoredNameProblem has passed.
    if (component.empty()) continue;
    if (!form.empty()) form += '\\';
    form += component;
  }
  return form;
}

std::string Escaped(std::string_view text, TNameText encoding) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t n = ControlAt(text, i, encoding);
    if (n == 0) {
      // A backslash of the text itself is not doubled, so the result is for reading and cannot be
      // turned back exactly.
      out += text[i];
      continue;
    }
    // \xNN for a byte, \u00NN for a C1 pair (its second byte is the code point).
    static const char kHex[] = "0123456789ABCDEF";
    const auto c = static_cast<unsigned char>(text[i + n - 1]);
    out += n == 1 ? "\\x" : "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 15];
    // The loop's own step takes the remaining byte.
    i += n - 1;
  }
  return out;
}

}  // namespace sx
