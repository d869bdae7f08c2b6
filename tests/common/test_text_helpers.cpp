/*
 * Tests small text routines for paths and messages by fixed examples. They return new strings, and
 * the tables hold the edge cases a change is likely to disturb: empty texts, separators at the
 * end, dots in folder names and overlapping matches.
 */
#include "common/text_helpers.h"

#include <gtest/gtest.h>

namespace sx {
namespace {

TEST(TextHelpers, JoinPathAddsOnlyTheMissingBackslash) {
  EXPECT_EQ(JoinPath("", "a.txt"), "a.txt");
  EXPECT_EQ(JoinPath("C:\\", "a.txt"), "C:\\a.txt");
  EXPECT_EQ(JoinPath("C:\\dir", "a.txt"), "C:\\dir\\a.txt");
  EXPECT_EQ(JoinPath("C:\\dir", "\\a.txt"), "C:\\dir\\\\a.txt");  // the name is not inspected
}

TEST(TextHelpers, ReplaceAllNeverSearchesInsertedText) {
  struct Case {
    const char *text, *pattern, *replacement, *result;
  };
  // The search goes on behind the inserted text, so "aa" with "a" replaced by "aa" ends as "aaaa".
  // Matches are taken from the left: in "aaa" the first two letters become "b" and one "a"
  // remains. An empty pattern changes nothing.
  const Case cases[] = {
      {"a-b-c", "-", "+", "a+b+c"},
      {"aa", "a", "aa", "aaaa"},
      {"<ProductName> by <ProductName>", "<ProductName>", "Demo", "Demo by Demo"},
      {"abc", "", "x", "abc"},
      {"aaa", "aa", "b", "ba"},
      {"Abc", "a", "x", "Abc"},  // case-sensitive
      {"", "a", "x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.pattern, c.replacement), c.result) << c.text;
}

TEST(TextHelpers, ExpandLineBreaksTouchesOnlyBackslashLowerN) {
  EXPECT_EQ(ExpandLineBreaks("a\\nb"), "a\r\nb");
  // The text holds two backslashes and an n. The second backslash forms the line break with the n,
  // and the first stays.
  EXPECT_EQ(ExpandLineBreaks("a\\\\nb"), "a\\\r\nb");
  EXPECT_EQ(ExpandLineBreaks("a\\Nb\\t\\"), "a\\Nb\\t\\");
  EXPECT_EQ(ExpandLineBreaks("\\n\\n"), "\r\n\r\n");
}

TEST(TextHelpers, ExtensionsAreOfTheLastPartAndCompareInEitherCase) {
  struct Case {
    const char* path;
    const char* extension;
  };
  // A backslash, a slash and a colon each end the folder part, so the dot in v1.2 or b.c is no
  // extension. A dot at the very end counts as one.
  const Case cases[] = {
      {"C:\\App\\setup.EXE", ".EXE"},
      {"setup.tar.gz", ".gz"},
      {"C:\\v1.2\\readme", ""},
      {"C:\\dir.d\\", ""},
      {"C:file.dll", ".dll"},
      {"a/b.c/d", ""},
      {"", ""},
      {"name.", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtensionOf(c.path), c.extension) << c.path;
  EXPECT_TRUE(HasExtension("C:\\App\\Setup.Exe", ".exe"));
  EXPECT_FALSE(HasExtension("C:\\App.exe\\readme", ".exe"));
  EXPECT_FALSE(HasExtension("setup.exe2", ".exe"));
}

TEST(TextHelpers, WithTrailingBackslashAddsOnlyAMissingOne) {
  EXPECT_EQ(WithTrailingBackslash("C:\\dir"), "C:\\dir\\");
  EXPECT_EQ(WithTrailingBackslash("C:\\dir\\"), "C:\\dir\\");
  // With a backslash added, an empty path would come to mean the root of the current drive.
  EXPECT_EQ(WithTrailingBackslash(""), "");
}

TEST(TextHelpers, StripTrailingBackslashRemovesOne) {
  // The root of a drive gets no exception. To Windows, "C:" alone means the current folder on that
  // drive.
  EXPECT_EQ(StripTrailingBackslash("C:\\"), "C:");
  EXPECT_EQ(StripTrailingBackslash("C:\\dir\\\\"), "C:\\dir\\");
  EXPECT_EQ(StripTrailingBackslash("C:\\dir"), "C:\\dir");
  EXPECT_EQ(StripTrailingBackslash(""), "");
}

}  // namespace
}  // namespace sx
