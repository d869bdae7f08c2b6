// The texts that sxpack gives a package where its author gives none, in each language it knows:
// tools/translations/*.toml, compiled into sxpack.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sx::tools {

struct TTranslation {
  std::string Tag;   // BCP-47: "de", "pt-BR"
  uint16_t LangId;   // the system's LANGID of it
  std::string File;  // its file's name, for messages
  // By index of the message table, as written: real line breaks, not yet the package's "\n".
  std::map<int, std::string> Texts;
};

// Every built-in translation, English (the reference) first, the others by file name. A file
// that cannot be read raises std::runtime_error naming it: it is part of sxpack.
const std::vector<TTranslation>& BuiltInTranslations();
// English: the texts that every package carries in its first language unless told otherwise.
const TTranslation& EnglishTexts();
// The built-in translation of Tag (case as written in any case), or nullptr.
const TTranslation* FindTranslation(std::string_view tag);
// The LANGID of a language that a package may carry (those with a built-in translation and a
// few more, whose texts the author gives), or 0 for a tag sxpack does not know. Sets Tag to its
// spelling ("PT-br" becomes "pt-BR").
uint16_t KnownLanguage(std::string& tag);
// Every tag that KnownLanguage knows, for messages.
std::string KnownLanguageList();

}  // namespace sx::tools
