#include "storage/language_choice.h"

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

int ForcedLanguage(const std::vector<TLanguageTable>& languages, std::string_view forced) {
  if (forced.empty()) return -1;
  for (size_t i = 0; i < languages.size(); ++i)
    if (SameTag(languages[i].Tag, forced)) return static_cast<int>(i);
  for (size_t i = 0; i < languages.size(); ++i)
    if (SameTag(PrimaryTag(languages[i].Tag), PrimaryTag(forced))) return static_cast<int>(i);
  return -1;
}

}  // namespace

bool NamesLanguage(const std::vector<TLanguageTable>& languages, std::string_view forced) {
  return ForcedLanguage(languages, forced) >= 0;
}

int ChooseLanguage(const std::vector<TLanguageTable>& languages, uint16_t userLangId, std::string_view forced) {
  if (languages.empty()) return -1;
  if (const int named = ForcedLanguage(languages, forced); named >= 0) return named;
  for (size_t i = 0; i < languages.size(); ++i)
    if (languages[i].LangId == userLangId) return static_cast<int>(i);
  for (size_t i = 0; i < languages.size(); ++i)
    if ((languages[i].LangId & 0x3FF) == (userLangId & 0x3FF)) return static_cast<int>(i);
  return 0;
}

}  // namespace sx
