/*
 * Pins down how the string list reads and writes its text forms, and how texts are compared
 * without regard to case. The list is filled from lines, from name=value pairs or from comma text,
 * and the items are then compared as a whole or by index. Comma text is also read back, since what
 * the list writes must give the same items again. Two kinds of case folding are kept apart: the
 * ASCII one leaves bytes above 0x7F alone, while the other also folds UTF-8 letters beyond ASCII
 * on Windows.
 */
#include "rtl/string_list.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <vector>

#include "rtl/ascii.h"
#include "rtl/exceptions.h"

namespace sx {
namespace {

std::vector<std::string> Items(const TStringList& list) { return {list.begin(), list.end()}; }

TEST(Ascii, ConvertsOnlyAsciiLetters) {
  // The signs @ [ ` { are the direct neighbours of A, Z, a and z, so a range that is off by one
  // would change them.
  EXPECT_EQ(AsciiLowerCase("Setup.EXE @[`{"), "setup.exe @[`{");
  EXPECT_EQ(AsciiUpperCase("com1.txt \xE9\xFF"), "COM1.TXT \xE9\xFF");  // code-page letters stay
  EXPECT_TRUE(SameAsciiText("Common Programs", "COMMON programs"));
  // These two bytes differ by 0x20, just as an ASCII letter's two cases do, yet must not match.
  EXPECT_FALSE(SameAsciiText("\xC9", "\xE9"));
  EXPECT_FALSE(SameAsciiText("abc", "abcd"));
}

TEST(StringList, TextSplitsAtEveryKindOfLineEndAndStopsAtZero) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A line end closes a line and opens none, so "\r\n" is one empty line. The last case needs its
  // length of 9, as the string would otherwise end at the zero.
  const Case cases[] = {
      {"", {}},
      {"\r\n", {""}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR: two line ends
      {"a\r\n\r\nb", {"a", "", "b"}},
      {std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
  };
  for (const Case& c : cases) {
    TStringList list;
    // An item from before shows that SetText replaces the list and does not add to it.
    list.Add("old");
    list.SetText(c.text);
    EXPECT_EQ(Items(list), c.lines) << "text: " << c.text;
  }
}

TEST(StringList, TextJoinsWithCrLf) {
  TStringList list;
  list.SetText("a\nb");
  EXPECT_EQ(list.Text(), "a\r\nb\r\n");
  list.Clear();
  EXPECT_EQ(list.Text(), "");
}

TEST(StringList, IndexOutsideTheListRaisesListError) {
  TStringList list;
  list.Add("x");
  EXPECT_EQ(list[0], "x");
  EXPECT_THROW(list[1], EListError);
  EXPECT_THROW(list[-1], EListError);
  EXPECT_THROW(list.Delete(1), EListError);
  EXPECT_THROW(list.Put(1, "y"), EListError);
  // Insert takes an index up to the count, where it appends: with one item, 1 is valid and 2 is
  // not.
  EXPECT_THROW(list.Insert(2, "y"), EListError);
  list.Insert(1, "y");
  list.Insert(0, "w");
  EXPECT_EQ(Items(list), (std::vector<std::string>{"w", "x", "y"}));
}

TEST(StringList, NamesAndValuesIgnoreCase) {
  TStringList list;
  // A name ends at the first equals sign, so BETA has the value "x=y"; a line without one has
  // neither name nor value.
  list.SetText("Alpha=1\r\nplain\r\nBETA=x=y\r\nalpha=2\r\n");
  EXPECT_EQ(list.IndexOfName("ALPHA"), 0);
  EXPECT_EQ(list.Values("beta"), "x=y");
  EXPECT_EQ(list.Values("plain"), "");
  EXPECT_EQ(list.Names(2), "BETA");
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.IndexOf("PLAIN"), 1);
  EXPECT_EQ(list.IndexOf("absent"), -1);

  list.SetValue("alpha", "3");
  EXPECT_EQ(list[0], "alpha=3");
  list.SetValue("gamma", "4");
  EXPECT_EQ(list[4], "gamma=4");
  // An empty value deletes the entry, leaving plain, BETA, alpha=2 and gamma.
  list.SetValue("ALPHA", "");
  EXPECT_EQ(list.IndexOfName("alpha"), 2);  // the second alpha moved up
}

TEST(StringList, CommaTextSplitsAtCommasAndBlanksAndHonoursQuotes) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  // A comma at the end opens one more, empty item. A quote left open runs to the end of the text,
  // and text right after a closing quote starts an item of its own.
  const Case cases[] = {
      {"", {}},
      {"a,b,c", {"a", "b", "c"}},
      {"00,1f, FF", {"00", "1f", "FF"}},
      {"a b", {"a", "b"}},
      {"  a  ,  b  ", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"\"a b\",c", {"a b", "c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"open", {"open"}},
      {"\"ab\"cd", {"ab", "cd"}},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetCommaText(c.text);
    EXPECT_EQ(Items(list), c.items) << "text: " << c.text;
  }
}

TEST(StringList, CommaTextQuotesWhatWouldNotSurviveTheRoundTrip) {
  TStringList list;
  for (const char* s : {"plain", "with blank", "comma,inside", "quote\"inside", ""}) list.Add(s);
  EXPECT_EQ(list.CommaText(),
            "plain,\"with blank\",\"comma,inside\",\"quote\"\"inside\",");  // an empty last item needs no quotes
  TStringList back;
  back.SetCommaText(list.CommaText());
  EXPECT_EQ(Items(back), Items(list));

  // A lone empty item must be quoted, because an empty text reads back as a list without items.
  TStringList single;
  single.Add("");
  EXPECT_EQ(single.CommaText(), "\"\"");
}

TEST(StringList, SameTextComparesWithoutRegardToCase) {
  EXPECT_TRUE(SameText("Program Files", "PROGRAM files"));
  EXPECT_FALSE(SameText("abc", "abd"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_TRUE(SameText("", ""));
}

TEST(StringList, LowerCaseFollowsTheUsersLocale) {
  EXPECT_EQ(LowerCase("Setup.EXE"), "setup.exe");
  EXPECT_EQ(LowerCase(""), "");
  // The length counts, not the zero: the B behind it is converted too.
  EXPECT_EQ(LowerCase(std::string_view("A\0B", 3)), std::string("a\0b", 3));
#ifdef _WIN32
  // Beyond ASCII and beyond any one code page: texts are UTF-8 (here Latin, Cyrillic, Greek).
  EXPECT_EQ(LowerCase("\xC3\x84RGER \xD0\x94\xD0\x9C\xCE\xA9"), "\xC3\xA4rger \xD0\xB4\xD0\xBC\xCF\x89");
  EXPECT_TRUE(SameText("\xD0\x94\xD0\x9C\xD0\x98\xD0\xA2\xD0\xA0\xD0\x98\xD0\x99",
                       "\xD0\xB4\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9"));
  // A text that is only the beginning of the other does not match.
  EXPECT_FALSE(SameText("\xD0\x94", "\xD0\x94x"));
#endif
}

}  // namespace
}  // namespace sx
