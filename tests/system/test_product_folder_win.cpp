#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "rtl/string_list.h"
#include "rtl/wide_text.h"
#include "system/path_macros.h"
#include "system/product_folder.h"

namespace sx {
namespace {

std::string ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  return SUCCEEDED(::SHGetFolderPathW(nullptr, csidl, nullptr, 0, path)) ? Utf8Of(path) : std::string();
}

std::string ShortName(const std::string& path) {
  wchar_t out[MAX_PATH] = {};
  const DWORD n = ::GetShortPathNameW(TWide(path), out, MAX_PATH);
  // The call returns 0 on failure, and the size it needs when the buffer is too small; both end as
  // an empty string.
  return n > 0 && n < MAX_PATH ? Utf8Of(out) : std::string();
}

std::string Upper(std::string text) {
  for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// The machine's own folders, in every form that names them, and folders that a product can take.
TEST(ProductFolderWin, TheMachinesFoldersAreRefusedInEveryForm) {
  const std::string windows = GetWindowsDir(), programs = ShellFolder(CSIDL_PROGRAM_FILES);
  const std::string profile = ShellFolder(CSIDL_PROFILE);
  char temp[MAX_PATH] = {};
  ASSERT_GT(::GetTempPathA(MAX_PATH, temp), 0u);
  const std::string shortPrograms = ShortName(programs);
  ASSERT_FALSE(shortPrograms.empty());
  struct Case {
    std::string folder;
    const char* reason;  // a part of it; empty: a product's own
  };
  // With C:\Windows and C:\Program Files, substr(0, 3) is "C:\" and substr(3) is "Windows", so the
  // path with two .. parts climbs from Sx Acme to the drive and ends at C:\Windows.
  const Case cases[] = {
      {programs + "\\Sx Acme", ""},
      {shortPrograms + "\\Sx Acme\\", ""},
      {windows.substr(0, 3) + "sxtest-product\\Acme", ""},
      {profile + "\\Apps\\Sx Acme", ""},
      {windows + "\\fonts", "is inside the Windows folder"},
      {Upper(windows) + "\\System32\\Drivers\\", "is inside the Windows folder"},
      {"\\\\?\\" + windows + "\\System32", "is inside the Windows folder"},
      {programs + "\\Sx Acme\\..\\..\\" + windows.substr(3), "is the Windows folder"},
      {programs, "is a programs folder"},
      {programs + "\\", "is a programs folder"},
      {Upper(programs), "is a programs folder"},
      {shortPrograms, "is a programs folder"},
      {programs + "\\Sx Acme\\..", "is a programs folder"},
      {"\\\\?\\" + programs, "is a programs folder"},
      {ShellFolder(CSIDL_PROGRAM_FILES_COMMON), "is the shared programs folder"},
      {temp, "is the temporary folder"},
      {std::string(temp) + "Sx Acme", "is inside the temporary folder"},
      {ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY), "is the public desktop"},
      {ShellFolder(CSIDL_DESKTOPDIRECTORY), "is the user's desktop"},
      {profile, "is the user's profile"},
      {profile.substr(0, profile.rfind('\\')), "is the folder of the users' profiles"},
      {profile.substr(0, profile.rfind('\\')) + "\\Sx Other User", "is the root of a profile"},
      {ShellFolder(CSIDL_COMMON_APPDATA), "is a folder of the shell"},
      {windows.substr(0, 3), "is the root of a drive"},
  };
  for (const Case& c : cases) {
    const std::string reason = ProductFolderProblem(c.folder);
    // An empty reason needs its own exact comparison: find("") succeeds in any string, so a
    // refusal would pass unnoticed.
    if (*c.reason == 0)
      EXPECT_EQ(reason, "") << c.folder;
    else
      EXPECT_NE(reason.find(c.reason), std::string::npos) << c.folder << ": " << reason;
  }
}

TEST(ProductFolderWin, AFolderIsNamedInItsFullLongForm) {
  const std::string programs = ShellFolder(CSIDL_PROGRAM_FILES);
  // The short form and the trailing backslash must both be gone from the result, though Sx New
  // need not exist.
  EXPECT_TRUE(SameText(NormalFolderPath(ShortName(programs) + "\\Sx New\\Sub\\"), programs + "\\Sx New\\Sub"));
  EXPECT_TRUE(SameText(NormalFolderPath("\\\\?\\" + programs + "\\x\\..\\Sx New"), programs + "\\Sx New"));
}

}  // namespace
}  // namespace sx
