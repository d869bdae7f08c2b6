// An ordered list of single-byte strings with the text rules of the package's message table:
// as text, lines end at CR LF, a lone CR or a lone LF, and a zero byte ends the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sx {

// Case-insensitive comparison in the system's ANSI code page (ASCII rules off Windows).
bool SameText(std::string_view a, std::string_view b);
// Lower case in the system's ANSI code page (ASCII rules off Windows).
std::string LowerCase(std::string_view text);

class TStringList {
 public:
  // Out of line: the division by an item's size, inlined at each of its many calls, costs more
  // than the call.
  [[gnu::noinline]] int Count() const;
  // Index outside 0 .. Count-1 raises EListError.
  const std::string& Strings(int index) const;
  const std::string& operator[](int index) const { return Strings(index); }
  void Put(int index, std::string value);
  // A copy is made inside, not at each call.
  int Add(const std::string& value);
  int Add(std::string&& value);
  void Insert(int index, std::string value);
  void Delete(int index);
  void Clear() { items_.clear(); }

  // Case-insensitive; -1 when absent.
  int IndexOf(std::string_view value) const;
  // Index of the first "Name=..." entry whose name matches without regard to case.
  int IndexOfName(std::string_view name) const;
  // The part before the first '=' of entry Index (empty when it has none).
  std::string Names(int index) const;
  // The text after '=' of the entry Name, or empty.
  std::string Values(std::string_view name) const;
  // Replaces or adds "Name=Value"; an empty Value removes the entry.
  void SetValue(std::string_view name, std::string_view value);

  // Each entry followed by CR LF.
  std::string Text() const;
  void SetText(std::string_view text);
  // Entries separated by commas; those holding blanks, commas, quotes or control
  // characters are quoted with '"', inner quotes doubled.
  std::string CommaText() const;
  // Items are split at commas and at blanks outside quotes; "a b" gives two items.
  void SetCommaText(std::string_view text);

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::string> items_;
};

}  // namespace sx
