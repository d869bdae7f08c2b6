// The package's languages: sxpack's built-in translations, the manifest's keys and the tables
// that a built package carries.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/shown_text.h"
#include "storage/language_choice.h"
#include "storage/message_table.h"
#include "tests/tools/sxpack_fixture.h"
#include "tools/translations.h"

namespace sx::tools {

namespace {

// What a translation must keep of the English text: its conversions, its names in angle
// brackets, its line breaks and, for an answer button, one key marked with "&".
std::string Kept(const std::string& text) {
  std::string kept = ConversionsOf(text) + "|";
  static const std::regex names("<[A-Za-z]+>");
  for (std::sregex_iterator it(text.begin(), text.end(), names), end; it != end; ++it) kept += it->str();
  kept += "|" + std::to_string(std::count(text.begin(), text.end(), '\n'));
  return kept;
}

bool IsAnswer(int index) {
  return index == 12 || index == 13 || index == 22 || index == 23 || index == 106 || index == 107;
}

TStringList TableOf(const TSXHeaderSL& h, int language) {
  TStringList texts;
  texts.SetText(LanguageTableOf(h.Languages[language]));
  return texts;
}

}  // namespace

TEST(Translations, EveryBuiltInLanguageHasEveryDefaultTextAndKeepsItsPlaceholders) {
  const std::vector<TTranslation>& all = BuiltInTranslations();
  const TTranslation& english = EnglishTexts();
  ASSERT_EQ(english.Tag, "en");
  // The languages that sxpack promises, and Arabic, the one read from right to left.
  std::set<std::string> tags;
  std::set<uint16_t> ids;
  for (const TTranslation& t : all) {
    EXPECT_TRUE(tags.insert(t.Tag).second) << t.File << " repeats " << t.Tag;
    EXPECT_TRUE(ids.insert(t.LangId).second) << t.File << " repeats the LANGID of another";
    EXPECT_EQ(t.File, t.Tag + ".toml");
  }
  for (const char* tag : {"en", "de", "fr", "es", "it", "pt-BR", "pl", "ru", "ja", "zh-CN", "ar"})
    EXPECT_TRUE(tags.count(tag)) << tag;
  // English is the reference: its first 24 are the format's typical texts.
  const std::vector<std::string>& typical = DefaultMessageTexts();
  for (int i = 0; i < kMessageTextCount; ++i) {
    const auto found = english.Texts.find(i);
    if (typical[static_cast<size_t>(i)].empty() || i <= 1)
      EXPECT_EQ(found, english.Texts.end()) << "en.toml gives text " << i << ", which is the author's";
    else
      EXPECT_EQ(found == english.Texts.end() ? "" : found->second, typical[static_cast<size_t>(i)]) << i;
  }
  for (const TTranslation& t : all) {
    for (const auto& [index, text] : english.Texts) {
      const auto found = t.Texts.find(index);
      if (found == t.Texts.end()) {
        ADD_FAILURE() << t.File << " lacks text " << index;
        continue;
      }
      EXPECT_FALSE(found->second.empty()) << t.File << " " << index;
      EXPECT_EQ(Kept(found->second), Kept(text)) << t.File << " " << index << ": " << found->second;
      if (IsAnswer(index))
        EXPECT_EQ(std::count(found->second.begin(), found->second.end(), '&'), 1) << t.File << " " << index;
    }
    for (const auto& [index, text] : t.Texts)
      EXPECT_TRUE(english.Texts.count(index)) << t.File << " gives text " << index << ", which English has not";
  }
  // The windows' texts have their indices where the setup's and the uninstaller's code take them.
  for (int index : kUninstallerTextIds) EXPECT_TRUE(english.Texts.count(index)) << index;
  EXPECT_LT(english.Texts.rbegin()->first, kShownTextEnd);
}

TEST(Languages, TheManifestNamesThemAndEachGetsItsTextsOrTheFallbacks) {
  TProject project;
  // Without the key: the one language of earlier versions.
  {
    const TManifest m = LoadManifest(project.Manifest("[package]\nproduct_name = \"P\"\n"));
    EXPECT_EQ(m.Languages, std::vector<std::string>{"en"});
    EXPECT_EQ(m.LanguageIds, std::vector<uint16_t>{0x0409});
    EXPECT_TRUE(m.LanguageMessages.empty());
    EXPECT_EQ(m.Messages[kTextLicenseQuestion], EnglishTexts().Texts.at(kTextLicenseQuestion));
  }
  const TManifest m = LoadManifest(project.Manifest(R"([package]
setup_name = "Setup of P"
product_name = "P"
languages = ["ru", "DE", "he"]
[messages]
"3" = "Установить <ProductName>?"
"4" = "Распаковка..."
"108" = "Готово."
[messages.de]
"3" = "<ProductName> installieren?"
"104" = "Lizenz"
)"));
  EXPECT_EQ(m.Languages, (std::vector<std::string>{"ru", "de", "he"}));
  EXPECT_EQ(m.LanguageIds, (std::vector<uint16_t>{0x0419, 0x0407, 0x040D}));
  ASSERT_EQ(m.LanguageMessages.size(), 2u);
  const std::vector<std::string>& ru = m.Messages;
  const std::vector<std::string>& de = m.LanguageMessages[0];
  const std::vector<std::string>& he = m.LanguageMessages[1];
  const TTranslation& german = *FindTranslation("de");
  struct Case {
    int index;
    std::string ru, de, he;
  };
  const Case cases[] = {
      // The author's texts of every language.
      {0, "Setup of P", "Setup of P", "Setup of P"},
      {1, "P", "P", "P"},
      // Given for two: each its own; for one, the others take the first's (no built-in text).
      {3, "Установить <ProductName>?", "<ProductName> installieren?", "Установить <ProductName>?"},
      // Given for the first only, an index with built-in texts: German keeps its translation, a
      // language without one takes the first's.
      {4, "Распаковка...", german.Texts.at(4), "Распаковка..."},
      {108, "Готово.", german.Texts.at(108), "Готово."},
      {104, FindTranslation("ru")->Texts.at(104), "Lizenz", FindTranslation("ru")->Texts.at(104)},
      // Given for none: the built-in translation, else the first's.
      {kTextUninstallQuestion, FindTranslation("ru")->Texts.at(kTextUninstallQuestion),
       german.Texts.at(kTextUninstallQuestion), FindTranslation("ru")->Texts.at(kTextUninstallQuestion)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ru[static_cast<size_t>(c.index)], c.ru) << c.index;
    EXPECT_EQ(de[static_cast<size_t>(c.index)], c.de) << c.index;
    EXPECT_EQ(he[static_cast<size_t>(c.index)], c.he) << c.index;
  }
  // Line breaks are stored as the package keeps them, in every language.
  EXPECT_EQ(de[kTextCompletedWithout].find('\n'), std::string::npos);
  EXPECT_NE(de[kTextCompletedWithout].find("\\n%s"), std::string::npos);
}

TEST(Languages, MistakesInTheLanguagesAndTheirTextsAreNamed) {
  struct Case {
    std::string toml;
    const char* expected;  // after "MANIFEST:"
  };
  const Case cases[] = {
      {"[package]\nlanguages = [\"en\", \"xx\"]\n", "2: package.languages names \"xx\", which is none of en, "},
      {"[package]\nlanguages = [\"de\", \"DE\"]\n", "2: package.languages names \"DE\" twice"},
      {"[package]\nlanguages = []\n", "2: package.languages names no language"},
      {"[package]\nlanguages = [\"en\"]\n[messages.de]\n\"4\" = \"x\"\n",
       "3: messages.de is not a text index (\"0\" to \"23\", \"100\" to \"137\") nor a language of package.languages"},
      {"[package]\nlanguages = [\"en\", \"de\"]\n[messages.de]\n\"1\" = \"Produkt\"\n",
       "4: messages.de.1 is not a text index of a language"},
      {"[package]\nlanguages = [\"en\", \"de\"]\n[messages.de]\n\"21\" = \"Setup%d\"\n",
       "4: messages.de.21 is not a text index of a language"},
      {"[messages]\n\"131\" = \"Remove it?\"\n", "2: messages.131 must fill the same conversions as its default text"},
      {"[package]\nlanguages = [\"en\", \"de\"]\n[messages.de]\n\"115\" = \"%s: %s\"\n",
       "4: messages.de.115 must fill the same conversions as its default text"},
      {"[package]\nlanguages = [\"en\", \"de\"]\n[messages]\nde = \"x\"\n",
       "4: messages.de must be a table of texts by index"},
  };
  for (const Case& c : cases) {
    TProject project;
    const fs::path manifest = project.Manifest(c.toml);
    try {
      LoadManifest(manifest);
      ADD_FAILURE() << "accepted: " << c.toml;
    } catch (const EBadInput& error) {
      EXPECT_EQ(std::string(error.what()).rfind(manifest.string() + ":" + c.expected, 0), 0u)
          << error.what() << "\nexpected: " << c.expected;
    }
  }
}

TEST(Languages, ThePackageCarriesEachLanguagesTableAndReadsItBack) {
  TProject project;
  TPackageFile p(project.Build(R"([package]
product_name = "Продукт"
languages = ["en", "de", "ar"]
[target]
numbered_folder = true
[messages]
"21" = "Setup%03d"
[messages.ar]
"3" = "هل تريد تثبيت <ProductName>؟"
)"));
  const TSXHeaderSL& h = p.Header();
  ASSERT_EQ(h.Languages.Count(), 3);
  const uint16_t ids[] = {0x0409, 0x0407, 0x0401};
  const char* tags[] = {"en", "de", "ar"};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(LanguageIdOf(h.Languages[k]), ids[k]);
    EXPECT_EQ(LanguageTagOf(h.Languages[k]), tags[k]);
  }
  // The first is the message table, in its code page (UTF-8 here: the product's name is
  // Cyrillic); the others are tables of their own in UTF-8.
  EXPECT_EQ(LanguageTableOf(h.Languages[0]), "");
  EXPECT_EQ(p.Messages().Count(), kShownTextEnd);
  for (int k = 1; k < 3; ++k) {
    const TStringList table = TableOf(h, k);
    ASSERT_EQ(table.Count(), kShownTextEnd) << tags[k];
    EXPECT_EQ(table[1], "Продукт");
    EXPECT_EQ(table[21], "Setup%03d");
    EXPECT_EQ(table[kTextUninstallCaption], FindTranslation(tags[k])->Texts.at(kTextUninstallCaption));
  }
  EXPECT_EQ(TableOf(h, 2)[3], "هل تريد تثبيت <ProductName>؟");
  EXPECT_EQ(TableOf(h, 1)[3], "");
  // The records are the format's: none of them is left among the author's strings.
  EXPECT_EQ(h.AuxStrings1.Count(), 0);
  EXPECT_TRUE(p.HeadDamage().empty());
}

}  // namespace sx::tools
