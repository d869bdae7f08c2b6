/*
 * Compares two routines with the system's own parser, CommandLineToArgvW. SplitUnquotedCommandLine
 * must give the same arguments for lines that have no quotes after the program's name, and return
 * false for the quoted lines tried here. CommandLineArguments is run on the real command line of
 * the test process and must match the system's split, converted to the ANSI code page.
 */
#include "common/command_line.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

namespace sx {
namespace {

// What the system's parser makes of LINE, without the program's name.
std::vector<std::wstring> SystemSplit(const std::wstring& line) {
  int argc = 0;
  LPWSTR* wide = ::CommandLineToArgvW(line.c_str(), &argc);
  std::vector<std::wstring> args;
  // Element 0 is the program's name, so counting starts at 1. A null result gives an empty list.
  for (int i = 1; wide && i < argc; ++i) args.emplace_back(wide[i]);
  if (wide) ::LocalFree(wide);
  return args;
}

TEST(CommandLine, ArgumentsWithoutQuotesSplitAsTheSystemSplitsThem) {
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
  };
  for (const std::wstring& line : lines) {
    std::vector<std::wstring_view> args;
    ASSERT_TRUE(SplitUnquotedCommandLine(line, args));
    // The views are copied into owning strings so that both sides of the comparison have the same
    // type.
    EXPECT_EQ(std::vector<std::wstring>(args.begin(), args.end()), SystemSplit(line));
  }
}

TEST(CommandLine, AnEmptyProgramNameStillLeavesTheArguments) {
  std::vector<std::wstring_view> args;
  // The leading blank ends a program name of length zero, so /S is already an argument and not the
  // name.
  ASSERT_TRUE(SplitUnquotedCommandLine(L" /S /NORESTART", args));
  EXPECT_EQ(args, (std::vector<std::wstring_view>{L"/S", L"/NORESTART"}));
}

TEST(CommandLine, QuotedArgumentsAreLeftToTheSystem) {
  // Four shapes are refused: a quoted value inside an argument, an escaped quote, text directly
  // after the closing quote of the name, and a name whose quote is not closed.
  for (const wchar_t* line : {L"setup.exe /D=\"C:\\Program Files\\App\"", L"\"setup.exe\" a\\\"b", L"\"setup.exe\"/S",
                              L"\"C:\\Program Files\\setup.exe /S"}) {
    std::vector<std::wstring_view> args;
    EXPECT_FALSE(SplitUnquotedCommandLine(line, args)) << line;
  }
}

TEST(CommandLine, TheProgramsOwnArgumentsComeWithoutItsName) {
  // The test runner starts this program with its filter and similar switches, or with none.
  std::vector<std::string> expected;
  int argc = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  for (int i = 1; wide && i < argc; ++i) {
    char buffer[1024];
    ::WideCharToMultiByte(CP_ACP, 0, wide[i], -1, buffer, sizeof buffer, nullptr, nullptr);
    // A length of -1 converts the terminator too, so the buffer can be read as a C string.
    expected.emplace_back(buffer);
  }
  ::LocalFree(wide);
  EXPECT_EQ(CommandLineArguments(), expected);
}

}  // namespace
}  // namespace sx
