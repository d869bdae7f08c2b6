// An INI file's text, read and changed by the rules of the system's profile functions, but on
// any path (they take none in the \\?\ form) and with the file kept as it was written: its
// comments, blank lines, order, line ends and encoding stay, and only the lines of the entries
// that change are touched.
#pragma once

#include <string>
#include <string_view>

#include "rtl/string_list.h"

namespace sx {

class TIniText {
 public:
  // The file's bytes: ANSI, or UTF-16 or UTF-8 after its mark (rtl/text_file.h).
  void SetBytes(std::string bytes);
  // The bytes to write: the same bytes while nothing changed; else the text in the file's
  // encoding (an ANSI file that must hold a character ANSI has not becomes UTF-16 with its mark,
  // as the profile functions turn it).
  std::string Bytes() const;
  bool Changed() const { return changed_; }

  // Section names in file order. Names of sections and entries match without regard to case,
  // and the first of a name is the one read and changed.
  TStringList Sections() const;
  // The lines of a section, each trimmed; blank lines and comments (";") left out.
  TStringList SectionLines(std::string_view section) const;
  // The value of an entry as the profile functions read it (trimmed, one pair of enclosing
  // quotes taken off); false when there is none.
  bool Read(std::string_view section, std::string_view name, std::string& value) const;
  // Sets the entry's value in its line, or adds "Name=Value" at the end of the section, which
  // is added at the end of the file when it is missing.
  void Write(std::string_view section, std::string_view name, std::string_view value);
  void DeleteEntry(std::string_view section, std::string_view name);
  void DeleteSection(std::string_view section);
  // Replaces the section by one of these lines as they are, at the end of the file.
  void WriteRawSection(std::string_view section, const TStringList& lines);

 private:
  // Index of the first header of Section, or -1; End gets the index after its last line.
  int FindSection(std::string_view section, int* end = nullptr) const;
  int FindEntry(std::string_view section, std::string_view name, int* sectionEnd = nullptr) const;
  void Insert(int at, std::string text);
  std::string original_;
  // Each line with its own line end (the last may have none).
  TStringList lines_;
  enum class TEncoding : char { Ansi, Utf8, Utf16 } encoding_ = TEncoding::Ansi;
  bool changed_ = false;
};

}  // namespace sx
