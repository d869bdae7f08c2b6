#include "common/text_helpers.h"

#include "rtl/ascii.h"
#include "rtl/format.h"

namespace sx {

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string out = WithTrailingBackslash(folder);
  out += name;
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
  // An empty pattern matches at every position without moving forward, so the loop below would not
  // end.
  if (pattern.empty()) return std::string(text);
  std::string out;
  size_t from = 0;
  // The search resumes behind the match: "aa" in "aaa" is replaced once and the last "a" is kept.
  for (size_t at; (at = text.find(pattern, from)) != std::string_view::npos; from = at + pattern.size()) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
  }
  out.append(text.substr(from));
  return out;
}

std::string ExpandLineBreaks(std::string_view text) { return ReplaceAll(text, "\\n", "\r\n"); }

std::string FolderPart(std::string_view path) {
  // The colon counts too, so "C:a.txt" gives "C:".
  const size_t cut = path.find_last_of("\\:");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

std::string_view Trim(std::string_view text) {
  // The unsigned casts keep bytes from 0x80 up from comparing as negative and being trimmed.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

std::string StripTrailingBackslash(std::string_view path) {
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return std::string(path);
}

std::string WithTrailingBackslash(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() != '\\') out += '\\';
  return out;
}

std::string_view ExtensionOf(std::string_view path) {
  // Separators are searched along with the dot, so a dot in a folder name does not count:
  // "C:\v1.2\readme" stops at the backslash and gives nothing.
  const size_t cut = path.find_last_of(".\\/:");
  return cut == std::string_view::npos || path[cut] != '.' ? std::string_view() : path.substr(cut);
}

bool HasExtension(std::string_view path, std::string_view extension) {
  return SameAsciiText(ExtensionOf(path), extension);
}

std::string ProductNameFault(std::string_view name) {
  if (name.empty()) return "is empty";
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return "holds a control character";
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
      return Format("holds \"%c\", which a registry key's or a file's name cannot hold", c);
  }
  if (name.back() == ' ' || name.back() == '.') return "ends with a blank or a dot, which a file's name cannot";
  return std::string();
}

namespace {

// The digits that the first dotted part of Text starts with, without leading zeros; Text goes
// on after that part.
std::string_view NextVersionPart(std::string_view& text) {
  const size_t dot = text.find('.');
  std::string_view part = text.substr(0, dot);
  text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
  size_t digits = 0;
  while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') ++digits;
  part = part.substr(0, digits);
  while (!part.empty() && part[0] == '0') part.remove_prefix(1);
  return part;
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  // As digit strings, so that no number is too long to compare.
  while (!a.empty() || !b.empty()) {
    const std::string_view x = NextVersionPart(a), y = NextVersionPart(b);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (const int order = x.compare(y); order != 0) return order;
  }
  return 0;
}

}  // namespace sx
