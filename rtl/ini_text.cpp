#include "rtl/ini_text.h"

#include <utility>

#include "rtl/text_file.h"

namespace sx {

namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// A line without its line end, trimmed.
std::string_view Content(const std::string& line) { return TrimBlanks(line); }

bool IsHeader(std::string_view content) { return !content.empty() && content[0] == '['; }

std::string_view HeaderName(std::string_view content) {
  const size_t close = content.find(']');
  return TrimBlanks(content.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

// The name of an entry's line: the text before "=", or the whole line without one.
std::string_view EntryName(std::string_view content) { return TrimBlanks(content.substr(0, content.find('='))); }

bool IsEntry(std::string_view content) { return !content.empty() && content[0] != ';' && !IsHeader(content); }

std::string HeaderLine(std::string_view section) {
  std::string header("[");
  header.append(section) += ']';
  return header;
}

std::string_view LineEnd(const std::string& line) {
  const size_t content = line.find_last_not_of("\r\n");
  return std::string_view(line).substr(content == std::string::npos ? 0 : content + 1);
}

}  // namespace

void TIniText::SetBytes(std::string bytes) {
  original_ = std::move(bytes);
  encoding_ = original_.compare(0, 2, "\xFF\xFE") == 0       ? TEncoding::Utf16
              : original_.compare(0, 3, "\xEF\xBB\xBF") == 0 ? TEncoding::Utf8
                                                             : TEncoding::Ansi;
  changed_ = false;
  lines_.Clear();
  const std::string text = TextOfFileBytes(original_);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines_.Add(text.substr(at, end - at));
    at = end;
  }
}

std::string TIniText::Bytes() const {
  if (!changed_) return original_;
  std::string text;
  for (const std::string& line : lines_) text += line;
  if (encoding_ == TEncoding::Utf16) return Utf16FileBytes(text);
  if (encoding_ == TEncoding::Utf8) {
    text.insert(0, "\xEF\xBB\xBF");
    return text;
  }
  return FileBytesOfText(text);
}

TStringList TIniText::Sections() const {
  TStringList names;
  for (const std::string& line : lines_)
    if (const std::string_view content = Content(line); IsHeader(content)) {
      const std::string_view name = HeaderName(content);
      if (names.IndexOf(name) < 0) names.Add(std::string(name));
    }
  return names;
}

int TIniText::FindSection(std::string_view section, int* end) const {
  const int count = lines_.Count();
  for (int i = 0; i < count; ++i) {
    const std::string_view content = Content(lines_[i]);
    if (!IsHeader(content) || !SameText(HeaderName(content), section)) continue;
    if (end) {
      *end = i + 1;
      while (*end < count && !IsHeader(Content(lines_[*end]))) ++*end;
    }
    return i;
  }
  return -1;
}

int TIniText::FindEntry(std::string_view section, std::string_view name, int* sectionEnd) const {
  int end = 0;
  const int header = FindSection(section, &end);
  if (sectionEnd) *sectionEnd = end;
  if (header < 0) return -1;
  for (int i = header + 1; i < end; ++i)
    if (const std::string_view content = Content(lines_[i]); IsEntry(content) && SameText(EntryName(content), name))
      return i;
  return -2;
}

TStringList TIniText::SectionLines(std::string_view section) const {
  TStringList lines;
  int end = 0;
  for (int i = FindSection(section, &end) + 1; i > 0 && i < end; ++i)
    if (const std::string_view content = Content(lines_[i]); IsEntry(content)) lines.Add(std::string(content));
  return lines;
}

bool TIniText::Read(std::string_view section, std::string_view name, std::string& value) const {
  const int at = FindEntry(section, name);
  if (at < 0) return false;
  const std::string_view content = Content(lines_[at]);
  const size_t eq = content.find('=');
  std::string_view text = eq == std::string_view::npos ? std::string_view() : TrimBlanks(content.substr(eq + 1));
  if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0])
    text = text.substr(1, text.size() - 2);
  value.assign(text);
  return true;
}

void TIniText::Insert(int at, std::string text) {
  // A new line takes the file's own line end; the line before it gets one when it has none.
  const char* end = lines_.Count() > 0 && LineEnd(lines_[0]) == "\n" ? "\n" : "\r\n";
  if (at > 0 && LineEnd(lines_[at - 1]).empty()) lines_.Put(at - 1, lines_[at - 1] + end);
  lines_.Insert(at, std::move(text.append(end)));
  changed_ = true;
}

void TIniText::Write(std::string_view section, std::string_view name, std::string_view value) {
  int end = 0;
  const int at = FindEntry(section, name, &end);
  if (at >= 0) {
    // The line keeps its name, blanks and line end as written; only the value is new.
    const std::string& old = lines_[at];
    const std::string_view end = LineEnd(old);
    const std::string_view head(old.data(), old.size() - end.size());
    const size_t eq = head.find('=');
    std::string line(eq == std::string_view::npos ? Content(old) : head.substr(0, eq));
    line += '=';
    for (size_t from = eq + 1;
         eq != std::string_view::npos && from < head.size() && (head[from] == ' ' || head[from] == '\t'); ++from)
      line += head[from];
    lines_.Put(at, line.append(value).append(end));
    changed_ = true;
    return;
  }
  std::string entry(name);
  entry.append("=").append(value);
  if (at == -1) {
    Insert(lines_.Count(), HeaderLine(section));
    Insert(lines_.Count(), std::move(entry));
    return;
  }
  // After the section's last line that is not blank: blank lines before the next header stay there.
  while (end > 0 && Content(lines_[end - 1]).empty()) --end;
  Insert(end, std::move(entry));
}

void TIniText::DeleteEntry(std::string_view section, std::string_view name) {
  const int at = FindEntry(section, name);
  if (at < 0) return;
  lines_.Delete(at);
  changed_ = true;
}

void TIniText::DeleteSection(std::string_view section) {
  int end = 0;
  const int header = FindSection(section, &end);
  if (header < 0) return;
  while (end-- > header) lines_.Delete(header);
  changed_ = true;
}

void TIniText::WriteRawSection(std::string_view section, const TStringList& lines) {
  DeleteSection(section);
  Insert(lines_.Count(), HeaderLine(section));
  for (const std::string& line : lines) Insert(lines_.Count(), line);
}

}  // namespace sx
