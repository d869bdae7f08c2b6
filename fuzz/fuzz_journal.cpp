// The journal's line reader on arbitrary text (a journal left in a run's folder is read by the
// next run): every line it reads, written again by the journal's own writer, reads back to the
// same tag and fields. Then the other way round: fields made of the input, written as a line of
// a tag that takes that many, come back exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "system/journal_lines.h"

namespace {

void WriteAgainAndCompare(char tag, const std::vector<std::string>& fields) {
  std::string line;
  switch (fields.size()) {
    case 0: sx::AppendJournalLine(line, tag, {}); break;
    case 1: sx::AppendJournalLine(line, tag, {fields[0]}); break;
    case 2: sx::AppendJournalLine(line, tag, {fields[0], fields[1]}); break;
    case 3: sx::AppendJournalLine(line, tag, {fields[0], fields[1], fields[2]}); break;
    case 4: sx::AppendJournalLine(line, tag, {fields[0], fields[1], fields[2], fields[3]}); break;
    case 6: sx::AppendJournalLine(line, tag, {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]}); break;
    default: std::abort();  // no tag takes another count
  }
  // One line, ended by its line break alone.
  if (line.empty() || line.find('\n') != line.size() - 1) std::abort();
  char tagAgain = 0;
  uint8_t count = 0;
  std::vector<std::string> again;
  if (!sx::ReadJournalLine(std::string_view(line).substr(0, line.size() - 1), tagAgain, count, again)) std::abort();
  if (tagAgain != tag || count != fields.size() || again != fields) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    char tag = 0;
    uint8_t count = 0;
    std::vector<std::string> fields;
    if (sx::ReadJournalLine(text.substr(start, end - start), tag, count, fields)) {
      if (count != fields.size()) std::abort();
      WriteAgainAndCompare(tag, fields);
    }
    start = end + 1;
  }
  // The input as the fields of a line: the first byte picks the tag, 0xff bytes part the fields.
  if (size == 0) return 0;
  const size_t pick = data[0] % sizeof sx::kJournalFieldCounts;
  std::vector<std::string> fields(sx::kJournalFieldCounts[pick]);
  size_t field = 0;
  for (size_t i = 1; i < size && field < fields.size(); ++i) {
    if (data[i] == 0xff)
      ++field;
    else
      fields[field] += static_cast<char>(data[i]);
  }
  WriteAgainAndCompare(sx::kJournalTags[pick], fields);
  return 0;
}
