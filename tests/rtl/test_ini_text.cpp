// The INI reader and writer: the rules of the system's profile functions, the file as written.
#include <gtest/gtest.h>

#include <string>

#include "rtl/ini_text.h"
#include "rtl/text_file.h"
#ifdef _WIN32
#include <windows.h>
#endif

namespace sx {
namespace {

// Comments, blanks around names, a quoted value, a line end of LF alone and a last line without one.
const char kFile[] =
    "; settings of the demo\r\n"
    "[Main]\r\n"
    "  Mode = fast  \r\n"
    "Path=\"C:\\Program Files\\Demo\"\r\n"
    "mode=second\r\n"
    "\r\n"
    "[Other]\n"
    "Key=1\r\n"
    "[main]\r\n"
    "Later=3";

// The bytes go in as a file would hold them, with a mark or without, so each test also goes
// through the choice of encoding.
TIniText Loaded(const std::string& bytes) {
  TIniText ini;
  ini.SetBytes(bytes);
  return ini;
}

std::string ValueOf(const TIniText& ini, const char* section, const char* name) {
  std::string value;
  return ini.Read(section, name, value) ? value : "<none>";
}

TEST(IniText, AFileThatIsNotChangedKeepsItsBytes) {
  for (const std::string& bytes : {std::string(kFile), Utf16FileBytes(kFile), std::string("\xEF\xBB\xBF") + kFile,
                                   std::string(), std::string("no section\r\n\r\n")}) {
    // Deleting what is not there must not count as a change. The inputs mix line ends, encodings
    // and a text without a section, so a writer that tidied anything up would show here.
    TIniText ini = Loaded(bytes);
    ini.DeleteEntry("Main", "Missing");
    ini.DeleteSection("Missing");
    EXPECT_FALSE(ini.Changed());
    EXPECT_EQ(ini.Bytes(), bytes);
  }
}

TEST(IniText, NamesMatchWithoutCaseAndTheFirstCounts) {
  const TIniText ini = Loaded(kFile);
  const struct {
    const char *section, *name, *value;
  } cases[] = {
      {"Main", "Mode", "fast"},
      {"MAIN", "mode", "fast"},
      {"main", "path", "C:\\Program Files\\Demo"},
      {"Other", "KEY", "1"},
      // A second section of the same name is not read, as the profile functions do not read it.
      {"Main", "Later", "<none>"},
      {"Main", "; settings of the demo", "<none>"},
      {"Missing", "Mode", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueOf(ini, c.section, c.name), c.value) << c.section << ":" << c.name;
  // The later [main] has the same name as [Main] but for case, so it is not listed while the first
  // one stands.
  EXPECT_EQ(ini.Sections().Text(), "Main\r\nOther\r\n");
  // The lines come trimmed at both ends but otherwise raw: the quotes and the repeated name stay,
  // which Read would strip or pass over.
  EXPECT_EQ(ini.SectionLines("MAIN").Text(), "Mode = fast\r\nPath=\"C:\\Program Files\\Demo\"\r\nmode=second\r\n");
}

TEST(IniText, AnEntryIsReplacedInItsLineAndAddedAtTheEndOfItsSection) {
  TIniText ini = Loaded(kFile);
  // Of the two lines named mode only the first changes. Its indent, spelling and blanks around the
  // sign stay, but its trailing blanks go: "  Mode = fast  " becomes "  Mode = slow".
  ini.Write("MAIN", "mode", "slow");
  // The new entry goes after mode=second and before the blank line, so the gap between the
  // sections stays.
  ini.Write("main", "Added", "new value");
  // An empty value leaves "Key=" in place; only DeleteEntry takes the line away.
  ini.Write("Other", "Key", "");
  // The file's last line has no line end, so "Later=3" must get one before the new section is
  // appended.
  ini.Write("Third", "Name", "x");
  ini.DeleteEntry("Main", "Path");
  EXPECT_TRUE(ini.Changed());
  EXPECT_EQ(ini.Bytes(),
            "; settings of the demo\r\n"
            "[Main]\r\n"
            "  Mode = slow\r\n"
            "mode=second\r\n"
            "Added=new value\r\n"
            "\r\n"
            "[Other]\n"
            "Key=\r\n"
            "[main]\r\n"
            "Later=3\r\n"
            "[Third]\r\n"
            "Name=x\r\n");
  // Only the first section of that name goes, and the second [main], hidden until now, appears in
  // the list.
  ini.DeleteSection("main");
  EXPECT_EQ(ini.Sections().Text(), "Other\r\nmain\r\nThird\r\n");
  TStringList lines;
  lines.Add("C:\\a.exe");
  // The old [Other] is dropped and the section is written anew at the end, under the caller's
  // spelling. Its lines need no equals sign.
  ini.WriteRawSection("other", lines);
  EXPECT_EQ(ini.Bytes(),
            "; settings of the demo\r\n[main]\r\nLater=3\r\n[Third]\r\nName=x\r\n[other]\r\nC:\\a.exe\r\n");
}

TEST(IniText, AnEmptyFileGetsItsSectionAndAUtf16FileStaysUtf16) {
  TIniText empty = Loaded("");
  empty.Write("General", "ProgramName", "Demo");
  EXPECT_EQ(empty.Bytes(), "[General]\r\nProgramName=Demo\r\n");

  TIniText wide = Loaded(Utf16FileBytes("[Main]\r\nName=\xCE\xA9\r\n"));
  EXPECT_EQ(ValueOf(wide, "Main", "Name"), "\xCE\xA9");
  wide.Write("Main", "Name", "\xE6\x9D\x8E");
  EXPECT_EQ(wide.Bytes(), Utf16FileBytes("[Main]\r\nName=\xE6\x9D\x8E\r\n"));

  // Both the UTF-8 mark and the bare LF of the replaced line survive the write.
  TIniText marked = Loaded("\xEF\xBB\xBF[Main]\nName=a\n");
  marked.Write("Main", "Name", "b");
  EXPECT_EQ(marked.Bytes(), "\xEF\xBB\xBF[Main]\nName=b\n");
}

#ifdef _WIN32
TEST(IniText, AnAnsiFileBecomesUtf16ForATextThatAnsiCannotHold) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the case is written for the ANSI code page 1252";
  TIniText ini = Loaded("[Main]\r\nName=a\r\n");
  ini.Write("Main", "Name", "b");
  EXPECT_EQ(ini.Bytes(), "[Main]\r\nName=b\r\n");
  // One character that the code page lacks turns the whole file into UTF-16, mark included, not
  // just the line.
  ini.Write("Main", "Name", "\xE6\x9D\x8E\xCE\xA9");
  EXPECT_EQ(ini.Bytes(), Utf16FileBytes("[Main]\r\nName=\xE6\x9D\x8E\xCE\xA9\r\n"));
}
#endif

}  // namespace
}  // namespace sx
