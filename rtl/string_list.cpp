/*
 * Keeps an ordered vector of strings and converts it to and from lines of text, comma-separated
 * text and "Name=Value" entries. Lookups by value or name are linear scans through SameText, so
 * they ignore case and find the first match. The name functions work on the same entries as the
 * index functions, with no separate map, so any change to an entry can change what a name finds.
 * SetText and SetCommaText replace the whole list.
 */
#include "rtl/string_list.h"

#ifdef _WIN32
#include <windows.h>

#include "rtl/wide_text.h"
#endif

#include "rtl/ascii.h"
#include "rtl/exceptions.h"

namespace sx {

bool SameText(std::string_view a, std::string_view b) {
#ifdef _WIN32
  // ASCII alone compares without the locale (as names and keys do); other letters in the
  // user's locale, where two forms of a letter may differ in their count of bytes.
  auto ascii = [](std::string_view t) {
    for (char c : t)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  };
  // Both sides must be ASCII for the short way; one other letter in either sends the pair to the
  // locale's comparison.
  if (ascii(a) && ascii(b)) return SameAsciiText(a, b);
  const TWide wideA(a), wideB(b);
  return ::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, wideA, wideA.Length(), wideB, wideB.Length()) ==
         CSTR_EQUAL;
#else
  return a.size() == b.size() && SameAsciiText(a, b);
#endif
}

std::string LowerCase(std::string_view text) {
#ifdef _WIN32
  // The user's locale, as the comparisons: kernel32's mapping, so that a silent run needs no user32.
  if (text.empty()) return std::string();
  const TWide wide(text);
  // The first call only measures, as the mapped text may differ in length. If it fails, the ASCII
  // letters at least are lowered.
  const int n = ::LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, wide, wide.Length(), nullptr, 0);
  if (n <= 0) return AsciiLowerCase(text);
  TWide out = TWide::Room(static_cast<size_t>(n));
  ::LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, wide, wide.Length(), out.Data(), n);
  return Utf8Of(out, static_cast<size_t>(n));
#else
  return AsciiLowerCase(text);
#endif
}

const std::string& TStringList::Strings(int index) const {
  if (index < 0 || index >= Count()) throw EListError(index);
  return items_[static_cast<size_t>(index)];
}

void TStringList::Put(int index, std::string value) {
  if (index < 0 || index >= Count()) throw EListError(index);
  items_[static_cast<size_t>(index)] = std::move(value);
}

int TStringList::Add(const std::string& value) { return Add(std::string(value)); }

// Both Add overloads end here; the result is the new entry's index.
int TStringList::Add(std::string&& value) {
  items_.push_back(std::move(value));
  return Count() - 1;
}

void TStringList::Insert(int index, std::string value) {
  // An index equal to Count is allowed here, unlike in Put and Delete, and appends.
  if (index < 0 || index > Count()) throw EListError(index);
  items_.insert(items_.begin() + index, std::move(value));
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw EListError(index);
  items_.erase(items_.begin() + index);
}

int TStringList::IndexOf(std::string_view value) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(items_[static_cast<size_t>(i)], value)) return i;
  return -1;
}

int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = items_[static_cast<size_t>(i)];
    size_t eq = s.find('=');
    // An entry without '=' has no name and is passed over, even if its whole text equals the name.
    if (eq != std::string::npos && SameText(std::string_view(s).substr(0, eq), name)) return i;
  }
  return -1;
}

std::string TStringList::Names(int index) const {
  const std::string& s = Strings(index);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::Values(std::string_view name) const {
  int i = IndexOfName(name);
  if (i < 0) return std::string();
  const std::string& s = items_[static_cast<size_t>(i)];
  // Only the first '=' separates: "a=b=c" has the name "a" and the value "b=c". IndexOfName has
  // made sure that there is one.
  return s.substr(s.find('=') + 1);
}

int TStringList::Count() const { return static_cast<int>(items_.size()); }

void TStringList::SetValue(std::string_view name, std::string_view value) {
  int i = IndexOfName(name);
  // An empty value is never stored by this method: it deletes the first matching entry, or does
  // nothing when there is none.
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string entry(name);
  entry.append("=").append(value);
  if (i < 0)
    Add(std::move(entry));
  else
    items_[static_cast<size_t>(i)] = std::move(entry);
}

std::string TStringList::Text() const {
  std::string out;
  for (const std::string& s : items_) {
    out += s;
    out += "\r\n";
  }
  return out;
}

// Line ends close a line rather than separate two, so a final one adds no empty entry, and Text()
// can be read back. "a\r\n\nb" gives "a", "" and "b".
void TStringList::SetText(std::string_view text) {
  items_.clear();
  size_t end = text.find('\0');
  if (end != std::string_view::npos) text = text.substr(0, end);
  size_t p = 0;
  while (p < text.size()) {
    size_t start = p;
    while (p < text.size() && text[p] != '\r' && text[p] != '\n') ++p;
    items_.emplace_back(text.substr(start, p - start));
    // CR and then LF are each skipped once, which takes CR LF as one line end but leaves a second
    // LF to make an empty line.
    if (p < text.size() && text[p] == '\r') ++p;
    if (p < text.size() && text[p] == '\n') ++p;
  }
}

namespace {

bool IsBlank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }

bool NeedsQuotes(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',') return true;
  return false;
}

}  // namespace

std::string TStringList::CommaText() const {
  // A single empty entry would otherwise give the same empty text as an empty list.
  if (Count() == 1 && items_[0].empty()) return "\"\"";
  std::string out;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i) out += ',';
    const std::string& s = items_[i];
    if (!NeedsQuotes(s)) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      // An inner quote is written twice: a"b becomes "a""b", which SetCommaText turns back into
      // a"b.
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Each round reads one item, then the blanks and at most one comma after it. Thus "a,,b" gives
// "a", "" and "b", and blanks around a comma add nothing.
void TStringList::SetCommaText(std::string_view text) {
  items_.clear();
  size_t end = text.find('\0');
  if (end != std::string_view::npos) text = text.substr(0, end);
  size_t p = 0, n = text.size();
  while (p < n && IsBlank(text[p])) ++p;
  while (p < n) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          // Two quotes in a row stand for one and the item goes on; a single quote ends it. A
          // missing closing quote lets the item run to the end of the text.
          if (p + 1 < n && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      size_t start = p;
      while (p<n&& static_cast<unsigned char>(text[p])> ' ' && text[p] != ',') ++p;
      item.assign(text.substr(start, p - start));
    }
    items_.push_back(std::move(item));
    while (p < n && IsBlank(text[p])) ++p;
    if (p < n && text[p] == ',') {
      // The loop stops at the end of the text, so the empty item after a final comma is added
      // here: "a," gives "a" and "".
      if (p + 1 == n) items_.emplace_back();
      do ++p;
      while (p < n && IsBlank(text[p]));
    }
  }
}

}  // namespace sx
