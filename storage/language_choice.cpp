/*
 * Takes language records apart, builds them, and picks the one that a run shows. The parsing
 * functions return views into the caller's record, so the record must outlive them. A record whose
 * four hexadecimal digits cannot be read has LANGID 0 and an empty tag, and ChooseLanguage passes
 * over it.
 */
#include "storage/language_choice.h"

#include "rtl/format.h"

namespace sx {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameTag(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// "pt" of "pt-BR".
std::string_view PrimaryTag(std::string_view tag) { return tag.substr(0, tag.find_first_of("-_")); }

}  // namespace

uint16_t LanguageIdOf(std::string_view record) noexcept {
  // Four digits, the comma and at least one character of the tag.
  if (record.size() < 6 || record[4] != ',') return 0;
  unsigned id = 0;
  for (size_t k = 0; k < 4; ++k) {
    const char c = Lower(record[k]);
    const unsigned digit = c >= '0' && c <= '9'   ? unsigned(c - '0')
                           : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                                                  : 16;
    if (digit > 15) return 0;
    // "0407" goes through 0, 4, 0x40 and 0x407.
    id = id << 4 | digit;
  }
  return static_cast<uint16_t>(id);
}

std::string_view LanguageTagOf(std::string_view record) noexcept {
  if (LanguageIdOf(record) == 0) return {};
  const size_t colon = record.find(':');
  // In "0419,ru:TEXTS" the colon is at 7, which leaves 2 characters from 5 on. A valid LANGID
  // means that no colon comes before 5.
  return record.substr(5, colon == std::string_view::npos ? std::string_view::npos : colon - 5);
}

std::string_view LanguageTableOf(std::string_view record) noexcept {
  const size_t colon = record.find(':');
  return colon == std::string_view::npos ? std::string_view() : record.substr(colon + 1);
}

std::string LanguageRecord(uint16_t langId, std::string_view tag, std::string_view table) {
  std::string record = Format("%04X,", langId);
  record.append(tag);
  if (!table.empty()) record.append(":").append(table);
  return record;
}

int ChooseLanguage(const TStringList& languages, uint16_t userLangId, std::string_view forced) {
  const int count = languages.Count();
  if (count == 0) return -1;
  // Four passes: the tag named, its language, the user's language of its region, of any region.
  for (int pass = forced.empty() ? 2 : 0; pass < 4; ++pass)
    for (int i = 0; i < count; ++i) {
      const std::string_view tag = LanguageTagOf(languages[i]);
      const uint16_t id = LanguageIdOf(languages[i]);
      if (id == 0) continue;
      // The pass is the outer loop, so an exact match late in the list beats a weaker one at its
      // start. The last pass compares the low ten bits, the primary language: 0x0C07 and 0x0407
      // both give 7.
      if (pass == 0   ? SameTag(tag, forced)
          : pass == 1 ? SameTag(PrimaryTag(tag), PrimaryTag(forced))
          : pass == 2 ? id == userLangId
                      : (id & 0x3FF) == (userLangId & 0x3FF))
        return i;
    }
  // Nothing matched, or no record could be read.
  return 0;
}

}  // namespace sx
