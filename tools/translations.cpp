/*
 * Turns the TOML translations embedded in the program into tables of texts and looks languages up
 * by tag. The embedded files are parsed together on first use and kept for the rest of the run,
 * with English at index 0, so the references and pointers handed out stay valid. A tag is sought
 * among these translations first and then in a table of further languages that have a LANGID but
 * no texts. A malformed embedded file raises an exception.
 */
#include "tools/translations.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace sx::tools {

namespace {

struct TEmbeddedFile {
  const char* Name;
  const char* Text;
};

// The files of tools/translations, as the build found them.
constexpr TEmbeddedFile kFiles[] = {
#include "tools/translation_files.inc"
};

// Languages that a package may carry with its author's texts alone.
struct TOtherLanguage {
  const char* Tag;
  uint16_t LangId;
};
constexpr TOtherLanguage kOtherLanguages[] = {
    {"cs", 0x0405}, {"da", 0x0406}, {"el", 0x0408}, {"fi", 0x040B},    {"he", 0x040D},    {"hu", 0x040E},
    {"ko", 0x0412}, {"nl", 0x0413}, {"nb", 0x0414}, {"ro", 0x0418},    {"sk", 0x041B},    {"sv", 0x041D},
    {"tr", 0x041F}, {"uk", 0x0422}, {"fa", 0x0429}, {"pt-PT", 0x0816}, {"zh-TW", 0x0404},
};

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts keep bytes above 0x7F from reaching std::tolower as negative values.
bool SameTag(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

[[noreturn]] void Broken(const std::string& file, const std::string& what) {
  throw std::runtime_error("sxpack's translation " + file + " " + what);
}

TTranslation Parse(const TEmbeddedFile& file) {
  toml::table root;
  try {
    root = toml::parse(file.Text, std::string_view(file.Name));
  } catch (const toml::parse_error& error) {
    Broken(file.Name, std::string("cannot be read: ") + std::string(error.description()));
  }
  TTranslation t;
  t.File = file.Name;
  const auto tag = root["language"].value<std::string>();
  const auto id = root["lcid"].value<int64_t>();
  const toml::table* texts = root["texts"].as_table();
  // The range keeps the cast to uint16_t below exact: 65536 would otherwise become 0, the value by
  // which KnownLanguage reports an unknown tag.
  if (!tag || !id || *id <= 0 || *id > 0xFFFF || !texts) Broken(file.Name, "lacks language, lcid or [texts]");
  t.Tag = *tag;
  t.LangId = static_cast<uint16_t>(*id);
  for (const auto& [key, value] : *texts) {
    const std::string name(key.str());
    char* end = nullptr;
    // strtol stops at the first character that is no digit, so "12a" yields 12 with end at "a" and
    // is refused by the test of *end.
    const long index = std::strtol(name.c_str(), &end, 10);
    if (name.empty() || *end != '\0' || index < 0 || !value.is_string())
      Broken(file.Name, "holds \"" + std::string(key.str()) + "\", which is no text of an index");
    t.Texts[static_cast<int>(index)] = value.as_string()->get();
  }
  return t;
}

}  // namespace

const std::vector<TTranslation>& BuiltInTranslations() {
  static const std::vector<TTranslation> all = [] {
    std::vector<TTranslation> out;
    for (const TEmbeddedFile& file : kFiles) out.push_back(Parse(file));
    // English first: the reference of the others.
    std::stable_partition(out.begin(), out.end(), [](const TTranslation& t) { return t.Tag == "en"; });
    // The partition is stable, so the other languages keep the order of kFiles. This test lets
    // EnglishTexts take element 0 without looking.
    if (out.empty() || out[0].Tag != "en") throw std::runtime_error("sxpack has no English texts (en.toml)");
    return out;
  }();
  return all;
}

const TTranslation& EnglishTexts() { return BuiltInTranslations()[0]; }

const TTranslation* FindTranslation(std::string_view tag) {
  for (const TTranslation& t : BuiltInTranslations())
    if (SameTag(t.Tag, tag)) return &t;
  return nullptr;
}

// For an unknown tag, Tag is left as the caller wrote it, so that a message can still quote it.
uint16_t KnownLanguage(std::string& tag) {
  if (const TTranslation* t = FindTranslation(tag)) {
    tag = t->Tag;
    return t->LangId;
  }
  for (const TOtherLanguage& other : kOtherLanguages)
    if (SameTag(other.Tag, tag)) {
      tag = other.Tag;
      return other.LangId;
    }
  return 0;
}

std::string KnownLanguageList() {
  std::string list;
  for (const TTranslation& t : BuiltInTranslations()) list += (list.empty() ? "" : ", ") + t.Tag;
  // Needs no test for an empty list, since at least English has been added before.
  for (const TOtherLanguage& other : kOtherLanguages) list += std::string(", ") + other.Tag;
  return list;
}

}  // namespace sx::tools
