// Which of a package's languages a run shows.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "storage/sx_header.h"

namespace sx {

// The index in Languages of the language to show: the one that Forced names (a tag of /LANG=,
// "de" or "pt-BR"; one of another region takes that of its language: "de-AT" is "de"), else the
// one of the user's language UserLangId (a LANGID: that language of that region, else of the
// same language, 0x0C07 finds "de" and 0x0816 "pt-BR"), else the first. -1 for a package that
// names none.
int ChooseLanguage(const std::vector<TLanguageTable>& languages, uint16_t userLangId, std::string_view forced);

// Whether Forced names one of Languages (as ChooseLanguage takes it).
bool NamesLanguage(const std::vector<TLanguageTable>& languages, std::string_view forced);

}  // namespace sx
