// Which of a package's languages a run shows, and the parts of a language's record
// (TSXHeader::Languages: "0407,de" for the message table's own, "0419,ru:TEXTS" for another).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/string_list.h"

namespace sx {

// The LANGID of a record (0 when it names none), its tag ("de", "pt-BR") and its table (empty
// for the message table's own language).
uint16_t LanguageIdOf(std::string_view record) noexcept;
std::string_view LanguageTagOf(std::string_view record) noexcept;
std::string_view LanguageTableOf(std::string_view record) noexcept;
// "de" and 0x0407: a record of the message table's own language; with Table, one more.
std::string LanguageRecord(uint16_t langId, std::string_view tag, std::string_view table = {});

// The index in Languages of the language to show: the one that Forced names (a tag of /LANG=,
// "de" or "pt-BR"; one of another region takes that of its language: "de-AT" is "de"), else the
// one of the user's language UserLangId (a LANGID: that language of that region, else of the
// same language, 0x0C07 finds "de" and 0x0816 "pt-BR"), else the first. -1 for a package that
// names none.
int ChooseLanguage(const TStringList& languages, uint16_t userLangId, std::string_view forced);

}  // namespace sx
