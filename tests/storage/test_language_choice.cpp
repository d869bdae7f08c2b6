#include "storage/language_choice.h"

#include <gtest/gtest.h>

#include "common/run_state.h"
#include "rtl/stream.h"
#include "storage/sx_header.h"

namespace sx {

namespace {

TStringList Languages(std::initializer_list<const char*> records) {
  TStringList list;
  for (const char* record : records) list.Add(record);
  return list;
}

}  // namespace

TEST(LanguageChoice, TheSwitchThenTheUsersLanguageThenItsPrimaryLanguageThenTheFirst) {
  const TStringList packed = Languages({"0409,en", "0407,de:x\r\n", "0416,pt-BR:x\r\n", "0804,zh-CN:x\r\n"});
  struct Case {
    uint16_t user;
    const char* forced;
    int expected;
  };
  const Case cases[] = {
      {0x0407, "", 1},       // German
      {0x0C07, "", 1},       // German of Austria: the German that is there
      {0x0816, "", 2},       // Portuguese of Portugal: that of Brazil
      {0x0404, "", 3},       // Chinese (Traditional) has the same primary language as Simplified
      {0x0419, "", 0},       // Russian is not packed: the first
      {0x0809, "", 0},       // English of Britain: the English there
      {0x0419, "de", 1},     // the switch wins over the user's language
      {0x0407, "PT-br", 2},  // in any case
      {0x0407, "de-AT", 1},  // of another region: its language
      {0x0407, "pt-PT", 2},  // the same
      {0x0407, "fr", 1},     // a language that is not there: the user's
      {0x0419, "fr", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseLanguage(packed, c.user, c.forced), c.expected) << std::hex << c.user << " " << c.forced;
  // A package that names no language (an earlier one) has nothing to choose from.
  EXPECT_EQ(ChooseLanguage(TStringList(), 0x0407, "de"), -1);
}

TEST(LanguageChoice, ARecordGivesItsIdItsTagAndItsTable) {
  EXPECT_EQ(LanguageRecord(0x0407, "de"), "0407,de");
  EXPECT_EQ(LanguageRecord(0x0401, "ar", "a\r\nb\r\n"), "0401,ar:a\r\nb\r\n");
  EXPECT_EQ(LanguageIdOf("0C0A,es:x"), 0x0C0A);
  EXPECT_EQ(LanguageTagOf("0C0A,es:x"), "es");
  EXPECT_EQ(LanguageTableOf("0C0A,es:x:y"), "x:y");
  EXPECT_EQ(LanguageTableOf("0407,de"), "");
  // Not of that form: no language, which ChooseLanguage passes over.
  for (const char* broken : {"", "407,de", "04G7,de", "0407de", "0407,"}) {
    EXPECT_EQ(LanguageIdOf(broken), 0) << broken;
    EXPECT_EQ(LanguageTagOf(broken), "") << broken;
  }
  EXPECT_EQ(ChooseLanguage(Languages({"0407,de", "junk", "0419,ru:x"}), 0x0419, ""), 2);
}

TEST(LanguageChoice, TheHeaderKeepsTheRecordsApartFromTheAuthorsStringsAndAnEarlierOneHasNone) {
  TRunState run;
  TCurrentRun current(run);
  TSXHeaderSL h;
  h.Languages.Add("0419,ru");
  h.Languages.Add("0407,de:A\r\nB\r\n");
  h.AuxStrings1.Add("author's");
  // The author's own text that looks like a record comes after the records: it stays the author's.
  h.AuxStrings1.Add("table=0409,en:x");
  TMemoryStream s;
  h.SaveToStream(s);
  s.SetPosition(0);
  TSXHeaderSL back;
  ASSERT_TRUE(back.LoadFromStream(s));
  EXPECT_EQ(back.Languages.Text(), h.Languages.Text());
  EXPECT_EQ(back.AuxStrings1.Text(), h.AuxStrings1.Text());

  // As earlier builders wrote it: no record, and a table record without the first language's
  // is a text of the author's.
  TSXHeaderSL earlier;
  earlier.AuxStrings1.Add("table=0407,de:x");
  TMemoryStream old;
  earlier.SaveToStream(old);
  old.SetPosition(0);
  TSXHeaderSL read;
  ASSERT_TRUE(read.LoadFromStream(old));
  EXPECT_EQ(read.Languages.Count(), 0);
  EXPECT_EQ(read.AuxStrings1.Text(), earlier.AuxStrings1.Text());
  EXPECT_EQ(ChooseLanguage(read.Languages, 0x0407, ""), -1);
}

}  // namespace sx
