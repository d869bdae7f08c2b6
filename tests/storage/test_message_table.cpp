/*
 * Checks the message table that follows a package's header and the password check block kept
 * inside that header. Table tests either write a list with WriteMessageTable and read it back, or
 * hand raw text to ReadTable, which reaches damaged forms too. Password tests fill a header with
 * SetPasswordCheck, then ask PasswordMatches about that same header. Each test builds its own
 * streams, lists and headers.
 */
#include "storage/message_table.h"

#include <gtest/gtest.h>

#include "common/stream_helpers.h"
#include "rtl/exceptions.h"
#include "storage/password_check.h"
#include "tests/storage/package_builder.h"

namespace sx {
namespace {

bool ReadTable(const std::string& text, TStringList& messages) {
  TMemoryStream s;
  WritePrefixedString(s, text);
  // Writing leaves the position at the end, so without this the read would find nothing.
  s.SetPosition(0);
  return ReadMessageTable(s, messages);
}

TEST(MessageTable, TypicalTableHas24EntriesEndingWithCrLfAndATableOf22IsRead) {
  TStringList messages;
  for (const std::string& t : DefaultMessageTexts()) messages.Add(t);
  ASSERT_EQ(messages.Count(), kMessageTextCount);
  TMemoryStream s;
  WriteMessageTable(s, messages);
  s.SetPosition(0);
  std::string text = ReadPrefixedString(s);
  EXPECT_EQ(text.substr(text.size() - 15), "\r\n\r\n&Yes\r\n&No\r\n");  // entries 20 and 21 are empty
  TStringList back;
  ASSERT_TRUE(ReadTable(text, back));
  EXPECT_EQ(back.Count(), kMessageTextCount);
  EXPECT_EQ(back[4], "Extracting files. Please wait...");
  EXPECT_EQ(back[18], "Cannot extract the files: the archive is damaged.");
  // A package of the older table, without the questions' answers, is read as it is.
  const std::string older = text.substr(0, text.size() - 11);
  // back still holds 24 entries here, so the count below also shows that reading replaces the
  // list's contents.
  ASSERT_TRUE(ReadTable(older, back));
  EXPECT_EQ(back.Count(), kMessageCount);
}

// Every step may ask for any of the 22 texts, so a table with fewer is damaged.
TEST(MessageTable, TableNeedsAll22Entries) {
  auto lines = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "text " + std::to_string(i) + "\r\n";
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  };
  // A zero byte ends the text, so the entry after it is not counted and 21 remain. A bare LF ends
  // an entry as CR LF does, and a last entry needs no line end.
  const Case cases[] = {
      {"empty", "", false},
      {"one empty line", "\r\n", false},
      {"21 entries", lines(21), false},
      {"22 entries cut by a zero byte", lines(21) + std::string("\0", 1) + "last\r\n", false},
      {"22 entries", lines(22), true},
      {"22 entries, the last without a line end", lines(21) + "last", true},
      {"22 empty entries, bare LF", std::string(22, '\n'), true},
      {"more than 22", lines(30), true},
  };
  for (const Case& c : cases) {
    TStringList messages;
    EXPECT_EQ(ReadTable(c.text, messages), c.valid) << c.what;
  }
}

TEST(MessageTable, TableCutShortIsInvalid) {
  TMemoryStream s;
  // The two-byte little-endian prefix promises 16 bytes but only 3 follow. The literal is split
  // because "\x00abc" would be read as one hex escape, and the explicit 5 keeps the embedded zero.
  test::Load(s, std::string("\x10\x00"
                            "abc",
                            5));
  TStringList messages;
  EXPECT_FALSE(ReadMessageTable(s, messages));
}

TEST(MessageTable, EntriesThatWouldSplitAreRefused) {
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
    TStringList messages;
    messages.Add(bad);
    TMemoryStream s;
    EXPECT_THROW(WriteMessageTable(s, messages), EWriteError);
  }
}

TEST(PasswordCheck, MatchesOnlyTheRightPassword) {
  // The block length is a multiple of 8 greater than the password's: "exactly8" needs at least 16,
  // and 127 characters fill the maximum of 128. One character more would need 136, so it is
  // refused below.
  for (const std::string& password : {std::string("a"), std::string("exactly8"), std::string(127, 'p')}) {
    TSXHeader h;
    SetPasswordCheck(h, password);
    EXPECT_EQ(h.PasswordCheckLength % 8, 0);
    EXPECT_GT(h.PasswordCheckLength, static_cast<int16_t>(password.size()));
    EXPECT_TRUE(PasswordMatches(h, password)) << password.size();
    EXPECT_FALSE(PasswordMatches(h, password + "x"));
    EXPECT_FALSE(PasswordMatches(h, password.substr(1)));
    EXPECT_FALSE(PasswordMatches(h, ""));
  }
  TSXHeader h;
  EXPECT_THROW(SetPasswordCheck(h, std::string(128, 'p')), EConvertError);
  EXPECT_THROW(SetPasswordCheck(h, ""), EConvertError);
}

TEST(PasswordCheck, BlockIsThePasswordEncipheredWithItself) {
  TSXHeader h;
  SetPasswordCheck(h, "secret");
  ASSERT_EQ(h.PasswordCheckLength, 8);
  // Six characters take one block of 8 bytes, so only the first 8 bytes of the array are compared.
  std::string expected = test::Encipher("secret", "secret");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.PasswordCheck.data()), 8), expected);
}

}  // namespace
}  // namespace sx
