/*
 * Writes and reads the journal's text lines, with the two directions kept exact inverses. Escaping
 * leaves no raw tab or line break inside a field, so the reader can split on tabs first and
 * unescape each piece afterwards.
 */
#include "system/journal_lines.h"

#include <algorithm>
#include <cstring>

namespace sx {

namespace {

void Escape(std::string& out, std::string_view field) {
  for (const char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
}

// False on an escape that the writer never makes.
bool Unescape(std::string_view field, std::string& out) {
  out.clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (++i == field.size()) return false;
    switch (field[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

void AppendJournalLine(std::string& out, char tag, std::initializer_list<std::string_view> fields) {
  out += tag;
  for (const std::string_view field : fields) {
    out += '\t';
    Escape(out, field);
  }
  out += '\n';
}

// Fields found before a failure stay appended, so after false the caller must drop what was added.
bool ReadJournalLine(std::string_view line, char& tag, uint8_t& count, std::vector<std::string>& fields) {
  if (line.empty() || (line.size() > 1 && line[1] != '\t')) return false;
  tag = line[0];
  count = 0;
  // At stands on the tab before a field, so "F" followed by a lone tab yields one empty field.
  for (size_t at = 1; at < line.size(); ++count) {
    const size_t next = std::min(line.find('\t', at + 1), line.size());
    fields.emplace_back();
    if (count == kJournalMaxFields || !Unescape(line.substr(at + 1, next - at - 1), fields.back())) return false;
    at = next;
  }
  // Tag zero is excluded because strchr would find the terminator and index past the counts.
  const char* known = tag ? std::strchr(kJournalTags, tag) : nullptr;
  return known && kJournalFieldCounts[known - kJournalTags] == count;
}

}  // namespace sx
