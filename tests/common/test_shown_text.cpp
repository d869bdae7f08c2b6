#include "common/shown_text.h"

#include <gtest/gtest.h>

#include "common/run_state.h"

namespace sx {

TEST(ShownText, ConversionsAreTheLettersOfEachInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"no conversion", ""}, {"%s of %d", "sd"}, {"100%% sure", ""}, {"%-5s|%03d|%lu", "-5s03dlu"},
      {"%s%s", "ss"},        {"cut %", "?"},     {"%.*s", ".*s"},
  };
  for (const auto& [format, kinds] : cases) EXPECT_EQ(ConversionsOf(format), kinds) << format;
}

TEST(ShownText, TheRunsTextOfTheIndexElseTheFallback) {
  TRunState run;
  TCurrentRun current(run);
  // Before a table is read: the fallback.
  EXPECT_STREQ(ShownText(kTextErrorCaption, "Error"), "Error");
  TStringList texts;
  for (int i = 0; i < kShownTextEnd; ++i) texts.Add(std::string());
  texts.Put(kTextErrorCaption, "Fehler");
  texts.Put(kTextUninstallQuestion, "Möchten Sie %s entfernen?");
  texts.Put(kTextRemoved, "%d entfernt: %s");  // the arguments the other way round
  texts.Put(kTextCompletedWithout, "Ohne diese Dateien:\\n%s");
  run.Texts = &texts;
  struct Case {
    int index;
    const char* fallback;
    const char* expected;
  };
  const Case cases[] = {
      {kTextErrorCaption, "Error", "Fehler"},
      {kTextUninstallQuestion, "Do you want to remove %s from your system?", "Möchten Sie %s entfernen?"},
      // Conversions that differ from the fallback's would read arguments that are not there.
      {kTextRemoved, "%s was removed (%d).", "%s was removed (%d)."},
      // Line breaks as the package stores them become the window's.
      {kTextCompletedWithout, "Without:\r\n%s", "Ohne diese Dateien:\r\n%s"},
      {kTextCompletedWithout, "Without:\r\n%s", "Ohne diese Dateien:\r\n%s"},  // once expanded, it stays so
      // Empty, or beyond the table: the fallback.
      {kTextLicenseCaption, "", ""},
      {kShownTextEnd + 5, "Beyond", "Beyond"},
      {-1, "Before", "Before"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ShownText(c.index, c.fallback), c.expected) << c.index;
  EXPECT_EQ(ShownFormat(kTextUninstallQuestion, "Do you want to remove %s from your system?", "App"),
            "Möchten Sie App entfernen?");
  EXPECT_EQ(ShownFormat(kTextRemoved, "%s was removed (%d).", "App", 3), "App was removed (3).");
}

TEST(ShownText, RightToLeftLanguagesByTheirPrimaryLanguage) {
  for (uint16_t id : {0x0401, 0x0C01, 0x040D, 0x0429, 0x0420}) EXPECT_TRUE(IsRightToLeftLanguage(id)) << std::hex << id;
  for (uint16_t id : {0x0409, 0x0407, 0x0419, 0x0411, 0x0804, 0x0416}) EXPECT_FALSE(IsRightToLeftLanguage(id)) << id;
}

}  // namespace sx
