// Texts inside the programs are UTF-8; the system's are UTF-16; files hold ANSI or UTF-16.
// The conversions at their edges: what is not well-formed, what a code page cannot hold, paths
// past the classic limit.
#include <gtest/gtest.h>

#include <string>

#include "rtl/text_file.h"
#include "rtl/utf16.h"
#ifdef _WIN32
#include <windows.h>

#include "rtl/wide_text.h"
#endif

namespace sx {
namespace {

std::u16string Decoded(std::string_view utf8) {
  std::u16string units(utf8.size(), u'\0');
  units.resize(DecodeUtf8(utf8, units.data()));
  return units;
}

TEST(TextEncoding, EveryUtf16NameComesBackExactlyAndBrokenUtf8BecomesReplacements) {
  // Unpaired surrogates (which Windows names may hold) survive the way through UTF-8.
  for (const std::u16string& name : {std::u16string(u"a\xD800z"), std::u16string(u"\xDC00"),
                                     std::u16string(u"\xDBFF\xDFFF \x03A9 \x674E"), std::u16string(u"\xDC00\xD800")})
    EXPECT_EQ(Decoded(FromUtf16ToUtf8(name)), name);
  const struct {
    const char* utf8;
    std::u16string units;
  } broken[] = {
      {"\xC3", u"\xFFFD"},  // cut short at the end
      {"\xE4\xB8x",
       u"\xFFFD"
       "x"},                            // cut short before a character
      {"\xFF\xFE", u"\xFFFD\xFFFD"},    // bytes that start nothing
      {"\xF4\x90\x80\x80", u"\xFFFD"},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
  };
  for (const auto& c : broken) EXPECT_EQ(Decoded(c.utf8), c.units) << c.utf8;
}

TEST(TextEncoding, TextFilesAreReadByTheirMarks) {
  EXPECT_EQ(TextOfFileBytes(std::string("\xFF\xFE"
                                        "a\0\xA9\x03",
                                        6)),
            "a\xCE\xA9");
  EXPECT_EQ(TextOfFileBytes("\xEF\xBB\xBF"
                            "abc"),
            "abc");
  EXPECT_EQ(Utf16FileBytes("a\xCE\xA9"), std::string("\xFF\xFE"
                                                     "a\0\xA9\x03",
                                                     6));
#ifdef _WIN32
  if (::GetACP() == 1252) {
    // ANSI while it holds the text, byte for byte; UTF-16 as soon as it does not.
    EXPECT_EQ(FileBytesOfText("r\xC3\xA9sum\xC3\xA9"), "r\xE9sum\xE9");
    EXPECT_EQ(TextOfFileBytes("r\xE9sum\xE9"), "r\xC3\xA9sum\xC3\xA9");
    EXPECT_EQ(FileBytesOfText("\xCE\xA9"), std::string("\xFF\xFE\xA9\x03", 4));
  }
#endif
}

#ifdef _WIN32
TEST(TextEncoding, ACodePageThatLacksACharacterSaysSo) {
  std::string ansi;
  EXPECT_TRUE(ToAnsi("plain", ansi));
  EXPECT_EQ(ansi, "plain");
  EXPECT_FALSE(ToAnsi("\xCE\xA9mega", ansi, 1252));  // no best-fit "O" for the Omega
  EXPECT_EQ(ansi, "?mega");
  EXPECT_TRUE(ToAnsi("\xD1\x84", ansi, 1251));
  EXPECT_EQ(ansi, "\xF4");
  EXPECT_EQ(Utf8FromCodePage("\xF4", 1251), "\xD1\x84");
  EXPECT_TRUE(IsUtf8("\xD1\x84"));
  EXPECT_FALSE(IsUtf8("\xF4"));
}

TEST(TextEncoding, PathsPastTheClassicLimitTakeTheLongForm) {
  const std::string folder(250, 'f');
  const struct {
    std::string path;
    std::string wide;  // what the system is given, in UTF-8
  } cases[] = {
      {"C:\\short\\a.txt", "C:\\short\\a.txt"},
      {"C:\\" + folder + "\\a.txt", "\\\\?\\C:\\" + folder + "\\a.txt"},
      {"C:\\x\\..\\" + folder + "/a.txt", "\\\\?\\C:\\" + folder + "\\a.txt"},  // made whole first
      {"\\\\server\\share\\" + folder, "\\\\?\\UNC\\server\\share\\" + folder},
      {"\\\\?\\C:\\" + folder, "\\\\?\\C:\\" + folder},  // the long form already
  };
  for (const auto& c : cases) {
    const TWidePath wide(c.path);
    EXPECT_EQ(Utf8Of(wide), c.wide) << c.path;
    EXPECT_EQ(static_cast<size_t>(wide.Length()), c.wide.size()) << c.path;
  }
  // A text with zeros inside keeps its length.
  EXPECT_EQ(TWide(std::string_view("a\0b", 3)).Length(), 3);
}
#endif

}  // namespace
}  // namespace sx
