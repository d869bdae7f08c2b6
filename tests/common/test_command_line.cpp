#include "common/command_line.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include "rtl/wide_text.h"

namespace sx {
namespace {

// What the system's parser makes of LINE, without the program's name.
std::vector<std::string> SystemSplit(const std::wstring& line) {
  int argc = 0;
  LPWSTR* wide = ::CommandLineToArgvW(line.c_str(), &argc);
  std::vector<std::string> args;
  for (int i = 1; wide && i < argc; ++i) args.push_back(Utf8Of(wide[i]));
  if (wide) ::LocalFree(wide);
  return args;
}

std::vector<std::string> OwnSplit(const std::wstring& line) {
  std::vector<std::string> args;
  for (const TCommandLineWord& word : SplitCommandLine(Utf8Of(line.c_str()))) args.push_back(word.Text);
  return args;
}

TEST(CommandLine, ArgumentsSplitAsTheSystemSplitsThem) {
  const std::wstring lines[] = {
      L"setup.exe",
      L"setup.exe /S",
      L"C:\\Temp\\setup.exe /S /D=C:\\Program\\App\\ /LOG=C:\\log.txt",
      L"setup.exe \t /S\t\t/NORESTART   ",
      L"setup.exe a\\\\b \\ c\\",
      L"setup.exe /PASSWORDFILE=Z:\\work\\pw.txt /S",
      L"\"C:\\Program Files\\setup.exe\"",
      L"\"C:\\Program Files\\setup.exe\" /S /LOG=C:\\log.txt",
      L"\"setup.exe\"\t/S",
      L"setup.exe /D=\"C:\\Program Files\\App\"",
      L"setup.exe \"/DIR=C:\\A B\" \"/LOG=C:\\l.log\"",
      L"\"setup.exe\" a\\\"b c\\\\\\\"d",
      L"setup.exe \"C:\\A\\\\\" /S",
      L"setup.exe \"\" /S",
      L"setup.exe caf\u00e9 \u4e2d\u6587",
  };
  for (const std::wstring& line : lines) EXPECT_EQ(OwnSplit(line), SystemSplit(line));
}

TEST(CommandLine, AQuotedValueThatEndsInABackslashDoesNotSwallowTheNextSwitch) {
  // The system reads \" as a quote inside the value, and the rest of the line with it.
  const std::wstring line = L"setup.exe /DIR=\"C:\\Apps\\Trailing\\\" /LOG=C:\\l.log";
  EXPECT_EQ(SystemSplit(line).size(), 1u);
  EXPECT_EQ(OwnSplit(line), (std::vector<std::string>{"/DIR=C:\\Apps\\Trailing\\", "/LOG=C:\\l.log"}));
}

TEST(CommandLine, TheProgramsOwnArgumentsComeWithoutItsName) {
  // The test runner starts this program with its filter and similar switches, or with none.
  EXPECT_EQ(CommandLineArguments(), SystemSplit(::GetCommandLineW()));
}

}  // namespace
}  // namespace sx
