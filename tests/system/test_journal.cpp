// The journal under Wine, on drive C: keeping an earlier file beside it, names that hold the
// journal's own separators, and the reading of a journal that a killed run (or someone else)
// left.
#include "system/journal.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "rtl/format.h"
#include "rtl/wide_text.h"
#include "system/file_helpers.h"
#include "tests/support/registry_traces.h"
#include "tests/support/temp_dir.h"

namespace sx {
namespace {

using test::ReadWholeFile;
using test::TTempDir;
using test::WriteWholeFile;

TEST(Journal, KeepAsideStepsOverANameThatIsTakenAndUndoBringsTheFileBack) {
  TTempDir dir;
  TJournal journal;
  journal.Start(dir.Path() + "\\", "Test");
  const std::string target = dir.File("app.exe");
  WriteWholeFile(target, "version 1");
  // The name that the count gives next is taken (a stray file, someone else's): KeepAside must
  // step over it, and the undo must leave it alone.
  const std::string given = NextUniqueName(dir.Path(), ".sx~");
  const int number = std::stoi(given.substr(given.size() - 9, 5));
  const std::string stray = dir.Path() + Format("\\tmp~%.5d.sx~", number + 1);
  WriteWholeFile(stray, "not the setup's");
  const std::string aside = journal.KeepAside(target);
  EXPECT_EQ(aside, dir.Path() + Format("\\tmp~%.5d.sx~", number + 2));
  EXPECT_EQ(ReadWholeFile(aside), "version 1");
  EXPECT_EQ(ReadWholeFile(stray), "not the setup's");
  // The new file takes the target's name; the undo puts the kept one back.
  ASSERT_TRUE(::DeleteFileA(target.c_str()));
  WriteWholeFile(target, "version 2");
  journal.Undo();
  EXPECT_EQ(ReadWholeFile(target), "version 1");
  EXPECT_EQ(ReadWholeFile(stray), "not the setup's");
  EXPECT_EQ(::GetFileAttributesA(aside.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Journal, TheNamesOfNewBytesGoOnUndoExceptOneTakenBack) {
  TTempDir dir;
  const std::string made = dir.File("new.bin"), madeBeside = dir.File("tmp~00001.tmp");
  const std::string replaced = dir.File("old.bin"), replacedBeside = dir.File("tmp~00002.tmp");
  const std::string taken = dir.File("tmp~00003.tmp");
  WriteWholeFile(replaced, "version 1");
  TJournal journal;
  journal.Start(dir.Path() + "\\", "Test");
  // A new file, whole and in its place; a replacement cut short under its temporary name.
  journal.WritingBeside(madeBeside, made, true);
  WriteWholeFile(madeBeside, "new");
  ASSERT_TRUE(::MoveFileA(madeBeside.c_str(), made.c_str()));
  journal.WritingBeside(replacedBeside, replaced, false);
  WriteWholeFile(replacedBeside, "version 2, cut sh");
  // A name that proved taken is no change of the run's.
  journal.WritingBeside(taken, made, true);
  journal.Forget();
  WriteWholeFile(taken, "someone else's");
  const TUndoCount count = journal.Undo();
  EXPECT_EQ(count.Removed, 2);
  EXPECT_FALSE(FileExists(made));
  EXPECT_FALSE(FileExists(replacedBeside));
  EXPECT_EQ(ReadWholeFile(replaced), "version 1");
  EXPECT_EQ(ReadWholeFile(taken), "someone else's");
}

constexpr const char* kTestKey = "Software\\SxJournalTest";

std::string ReadValue(const wchar_t* name) {
  wchar_t data[64] = {};
  DWORD size = sizeof data - sizeof(wchar_t);
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\SxJournalTest", name, RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS)
    return "(absent)";
  return Utf8Of(data);
}

void WriteValue(const wchar_t* name, const wchar_t* data) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\SxJournalTest", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                   static_cast<DWORD>((wcslen(data) + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

TEST(Journal, NamesWithTabsBackslashesAndLineBreaksAreUndoneExactly) {
  const test::TRegistryTraces traces({L"Software\\SxJournalTest"});
  WriteValue(L"tab\there", L"old tab");
  WriteValue(L"line\nbreak\\x", L"old break");
  TTempDir dir;
  {
    TJournal journal;
    journal.Start(dir.Path() + "\\", "Test\tproduct");
    journal.RegistryChange(HKEY_CURRENT_USER, 0, kTestKey, "tab\there");
    journal.RegistryChange(HKEY_CURRENT_USER, 0, kTestKey, "line\nbreak\\x");
    journal.RegistryChange(HKEY_CURRENT_USER, 0, kTestKey, "new\tone");
    WriteValue(L"tab\there", L"new tab");
    WriteValue(L"line\nbreak\\x", L"new break");
    WriteValue(L"new\tone", L"made");
    const TUndoCount count = journal.Undo();
    EXPECT_EQ(count.Restored, 2);
    EXPECT_EQ(count.Removed, 1);
  }
  EXPECT_EQ(ReadValue(L"tab\there"), "old tab");
  EXPECT_EQ(ReadValue(L"line\nbreak\\x"), "old break");
  EXPECT_EQ(ReadValue(L"new\tone"), "(absent)");
  // No value of a name made of the pieces between the separators.
  EXPECT_EQ(ReadValue(L"tab"), "(absent)");
  EXPECT_EQ(ReadValue(L"here"), "(absent)");
}

// A journal as a killed run (or someone who wants a setup to act for them) leaves it.
std::string LoadLeft(const TTempDir& dir, const std::string& text, TRunScope scope) {
  const std::string path = dir.File("setup.journal");
  WriteWholeFile(path, text);
  TJournal journal;
  EXPECT_TRUE(journal.Open(path, OPEN_EXISTING));
  return journal.Load(scope);
}

TEST(Journal, ALeftJournalIsTakenUpOnlyWhenEachLineIsOneThatItsRunCanHaveWritten) {
  const std::string machine = "J\t1\tm\t0\tAcme\n";
  struct {
    const char* why;
    TRunScope scope;
    std::string text;
    bool taken;
  } cases[] = {
      {"a run's journal", TRunScope::Machine,
       machine +
           "D\tC:\\\\Acme\nF\tC:\\\\Acme\\\\app.exe\nA\tC:\\\\Acme\\\\tmp~00017.sx~\tC:\\\\Acme\\\\a.dll\n"
           "N\tC:\\\\Acme\\\\tmp~00018.tmp\tC:\\\\Acme\\\\b.dll\nT\tC:\\\\Acme\\\\tmp~00019.tmp\tC:\\\\Acme\\\\a.dll\n"
           "T\tC:\\\\Acme\\\\tmp~00020.sx~\tC:\\\\Acme\\\\c.ini\n"
           "K\t100\t80000002\tSoftware\\\\Acme\nV\t0\t80000001\tSoftware\\\\Acme\tName\\tTab\t1\t41004200\n"
           "V\t200\t80000000\t.acme\t\t-\t\nC\n",
       true},
      {"a line cut short by the kill", TRunScope::Machine, machine + "F\tC:\\\\Acme\\\\app.exe\nF\tC:\\\\Ac", true},
      {"no first line", TRunScope::Machine, "F\tC:\\\\windows\\\\system32\\\\victim.dll\n", false},
      {"an earlier format, unescaped", TRunScope::Machine, machine + "F\tC:\\windows\\victim.dll\n", false},
      {"another format", TRunScope::Machine, "J\t2\tm\t0\tAcme\n", false},
      {"a user's journal where a machine's belongs", TRunScope::Machine, "J\t1\tu\t0\tAcme\n", false},
      {"a second first line", TRunScope::Machine, machine + machine, false},
      {"an unknown tag", TRunScope::Machine, machine + "X\tC:\\\\a\n", false},
      {"a field too many", TRunScope::Machine, machine + "F\tC:\\\\a\tC:\\\\b\n", false},
      {"an empty line", TRunScope::Machine, machine + "\n", false},
      {"a relative path", TRunScope::Machine, machine + "F\tC;\\\\hx\\\\enc\n", false},
      {"a path that climbs", TRunScope::Machine, machine + "F\tC:\\\\Acme\\\\..\\\\windows\\\\win.ini\n", false},
      {"the alias of the 64-bit system folder", TRunScope::Machine,
       machine + "F\tC:\\\\windows\\\\Sysnative\\\\victim.dll\n", false},
      {"a device", TRunScope::Machine, machine + "F\t\\\\\\\\.\\\\PhysicalDrive0\n", false},
      {"a stream", TRunScope::Machine, machine + "F\tC:\\\\Acme\\\\a.txt:evil\n", false},
      {"a kept name of another folder", TRunScope::Machine,
       machine + "A\tC:\\\\planted\\\\tmp~00001.sx~\tC:\\\\windows\\\\win.ini\n", false},
      {"a kept name outside the scheme", TRunScope::Machine,
       machine + "A\tC:\\\\windows\\\\evil.ini\tC:\\\\windows\\\\win.ini\n", false},
      {"a temporary name of another folder", TRunScope::Machine,
       machine + "N\tC:\\\\planted\\\\tmp~00001.tmp\tC:\\\\windows\\\\win.ini\n", false},
      {"a temporary name outside the scheme", TRunScope::Machine,
       machine + "T\tC:\\\\windows\\\\explorer.exe\tC:\\\\windows\\\\win.ini\n", false},
      {"a temporary name without its number", TRunScope::Machine,
       machine + "T\tC:\\\\Acme\\\\tmp~0001x.tmp\tC:\\\\Acme\\\\a.dll\n", false},
      {"a kept name of the temporary kind", TRunScope::Machine,
       machine + "A\tC:\\\\Acme\\\\tmp~00017.tmp\tC:\\\\Acme\\\\a.dll\n", false},
      {"a temporary name without its target", TRunScope::Machine, machine + "N\tC:\\\\Acme\\\\tmp~00018.tmp\n", false},
      {"an unknown view", TRunScope::Machine, machine + "K\t1\t80000002\tSoftware\\\\Victim\n", false},
      {"an unknown root", TRunScope::Machine, machine + "K\t0\t80000005\tSoftware\\\\Victim\n", false},
      {"data that is not hex", TRunScope::Machine, machine + "V\t0\t80000002\tSoftware\\\\Run\tEvil\t1\tzz\n", false},
      {"an unknown type", TRunScope::Machine, machine + "V\t0\t80000002\tSoftware\\\\Run\tEvil\t7f\t00\n", false},
      {"a user's run naming the machine's hive", TRunScope::User,
       "J\t1\tu\t0\tAcme\nK\t0\t80000002\tSoftware\\\\Victim\n", false},
      {"a user's run naming a system file", TRunScope::User,
       "J\t1\tu\t0\tAcme\nF\tC:\\\\windows\\\\system32\\\\victim.dll\n", false},
      {"a user's run naming a new system file", TRunScope::User,
       "J\t1\tu\t0\tAcme\nN\tC:\\\\windows\\\\tmp~00001.tmp\tC:\\\\windows\\\\victim.dll\n", false},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    const std::string reason = LoadLeft(dir, c.text, c.scope);
    EXPECT_EQ(reason.empty(), c.taken) << c.why << ": " << reason;
  }
}

TEST(Journal, AnOversizedJournalIsRefusedWithoutBeingRead) {
  TTempDir dir;
  const std::string path = dir.File("setup.journal");
  WriteWholeFile(path, "J\t1\tm\t0\tAcme\n");
  {
    HANDLE file = ::CreateFileW(TWidePath(path), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(TJournal::kMaxBytes) + 1;
    ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
    ::SetEndOfFile(file);
    ::CloseHandle(file);
  }
  TJournal journal;
  ASSERT_TRUE(journal.Open(path, OPEN_EXISTING));
  EXPECT_EQ(journal.Load(TRunScope::Machine), "it is larger than a journal may be");
}

}  // namespace
}  // namespace sx
