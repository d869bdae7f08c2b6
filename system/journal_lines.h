// The journal's lines, apart from the system that the journal works on, so that the host
// builds them too (the fuzz target reads arbitrary lines). One change per line: a tag, then
// its fields, each after a tab; a backslash, tab, carriage return or line break inside a field
// is written as \\, \t, \r, \n.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sx {

// The most fields that a line has.
inline constexpr uint8_t kJournalMaxFields = 6;
// The tags of the journal's lines and each tag's count of fields, in the same order.
inline constexpr char kJournalTags[] = "JFDAKVCTNR";
inline constexpr uint8_t kJournalFieldCounts[] = {4, 1, 1, 2, 3, 6, 0, 2, 2, 2};
static_assert(sizeof kJournalTags - 1 == sizeof kJournalFieldCounts);

// Appends Tag's line with Fields, escaped, and its line break.
void AppendJournalLine(std::string& out, char tag, std::initializer_list<std::string_view> fields);

// Reads Line (without its line break): its tag, and its fields unescaped, appended to Fields
// (Count of them). False when no journal writes such a line: a tag that is none or not followed
// by a tab, an escape that the writer never makes, or another number of fields than the tag's.
bool ReadJournalLine(std::string_view line, char& tag, uint8_t& count, std::vector<std::string>& fields);

}  // namespace sx
