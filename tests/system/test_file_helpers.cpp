#include "system/file_helpers.h"

#include <windows.h>
#include <algorithm>

#include <gtest/gtest.h>

#include "rtl/exceptions.h"
#include "rtl/registry.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"
#include "system/restart_replacements.h"
#include "tests/support/long_folder.h"
#include "tests/support/registry_traces.h"
#include "tests/support/temp_dir.h"
#include "tests/support/win_process.h"

namespace sx {
namespace {

using test::ReadWholeFile;
using test::TTempDir;
using test::WriteWholeFile;

// A failure to get the attributes counts as absent, whatever its reason.
bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Copies the lines into a vector, so that EXPECT_EQ can compare a whole list at once.
std::vector<std::string> Items(const TStringList& list) { return {list.begin(), list.end()}; }

TStringList ListOf(std::initializer_list<std::string> items) {
  TStringList list;
  for (const std::string& item : items) list.Add(item);
  return list;
}

// Holds a file open without sharing, as another program that uses it would.
THandle Lock(const std::string& path) {
  // Share mode 0 makes further opens for reading, writing or deleting fail until the handle
  // closes. The file must be there already, so tests check Valid() before they rely on the lock.
  return THandle(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

const char kSessionManager[] = "System\\CurrentControlSet\\Control\\Session Manager";

// The delayed moves of the machine; what a test adds is taken out again when it ends.
class PendingRenames {
 public:
  PendingRenames() : before_(Read()), existed_(Exists()) {}
  ~PendingRenames() {
    if (existed_)
      ::RegSetKeyValueA(HKEY_LOCAL_MACHINE, kSessionManager, "PendingFileRenameOperations", REG_MULTI_SZ,
                        before_.data(), static_cast<DWORD>(before_.size()));
    else
      ::RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kSessionManager, "PendingFileRenameOperations");
  }
  // The entries added since the object was made.
  std::string Added() const { return Read().substr(before_.empty() ? 0 : before_.size() - 1); }
  // Whether the entries that were there before are there still, in their order, at the start.
  bool KeptEarlier() const {
    const size_t length = before_.empty() ? 0 : before_.size() - 1;
    return Read().compare(0, length, before_, 0, length) == 0;
  }

 private:
  // Without a buffer the call just tells whether the value is there; a value of another type than
  // REG_MULTI_SZ counts as absent.
  static bool Exists() {
    return ::RegGetValueA(HKEY_LOCAL_MACHINE, kSessionManager, "PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ,
                          nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }
  static std::string Read() {
    DWORD size = 0;
    // The first call asks for the size alone, the second fetches the bytes.
    if (::RegGetValueA(HKEY_LOCAL_MACHINE, kSessionManager, "PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr,
                       nullptr, &size) != ERROR_SUCCESS)
      return std::string();
    std::string data(size, '\0');
    ::RegGetValueA(HKEY_LOCAL_MACHINE, kSessionManager, "PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr,
                   data.data(), &size);
    // RegGetValueA may ask for more room than the value fills, to be able to add closing zeros, so
    // the string is cut to the size the second call reports.
    data.resize(size);
    return data;
  }
  // The raw bytes, closing zeros included. The last zero ends the list, and new entries start in
  // its place, which is why Added cuts at size() - 1: with "s\0t\0\0", five bytes, they begin at
  // offset 4.
  std::string before_;
  // Kept apart from before_, because Read gives an empty string when there is no value.
  bool existed_;
};

// A non-empty result ends with a blank, so that parameters can follow directly. Quotes are added
// for a blank in the path but not a second time, and an empty argument gives nothing, not even the
// blank.
TEST(FileHelpers, QuoteArg) {
  EXPECT_EQ(QuoteArg("C:\\Program Files\\App\\app.exe"), "\"C:\\Program Files\\App\\app.exe\" ");
  EXPECT_EQ(QuoteArg("C:\\App\\app.exe"), "C:\\App\\app.exe ");
  EXPECT_EQ(QuoteArg("\"C:\\Program Files\\a.exe\""), "\"C:\\Program Files\\a.exe\" ");
  EXPECT_EQ(QuoteArg(""), "");
}

TEST(FileHelpers, MakeUniqueNameSkipsNamesThatExistAndNamesItGaveBefore) {
  TTempDir dir;
  WriteWholeFile(dir.File("tmp~00000.tmp"), "");
  WriteWholeFile(dir.File("tmp~00001.tmp"), "");
  const std::string prefix = dir.Path() + "\\tmp~";
  // Names given before are not looked at again, even when nobody made them: a run that keeps
  // thousands of earlier files aside in one folder does not probe each name again.
  std::vector<std::string> given;
  for (const char* extension : {".tmp", ".tmp", ".dll"}) {
    const std::string name = MakeUniqueName(dir.Path() + (given.size() == 1 ? "\\" : ""), extension);
    EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
    EXPECT_EQ(name.substr(name.size() - 4), extension) << name;
    EXPECT_FALSE(FileExists(name)) << name;
    EXPECT_EQ(std::find(given.begin(), given.end(), name), given.end()) << name;
    given.push_back(name);
  }
  EXPECT_NE(given[0], prefix + "00000.tmp");
  EXPECT_NE(given[0], prefix + "00001.tmp");
  EXPECT_THROW(MakeUniqueName("C:", ".tmp"), EAbort);
  EXPECT_THROW(MakeUniqueName("C", ".tmp"), EAbort);
  const std::string temp = MakeTempFileName("");
  EXPECT_NE(temp.find("\\tmp~"), std::string::npos);
}

TEST(FileHelpers, ForceFoldersRecordedRecordsParentsFirst) {
  TTempDir dir;
  ::CreateDirectoryA(dir.File("A").c_str(), nullptr);
  TStringList created;
  // A is there already, so B and C alone are recorded, without the closing backslash. With parents
  // first, walking the list backwards meets C before B, the order in which folders can be removed.
  EXPECT_TRUE(ForceFoldersRecorded(dir.File("A") + "\\B\\C\\", &created));
  EXPECT_EQ(Items(created), (std::vector<std::string>{dir.File("A") + "\\B", dir.File("A") + "\\B\\C"}));
  // A folder that exists is a success but adds nothing, so the count stays 2.
  EXPECT_TRUE(ForceFoldersRecorded(dir.File("A") + "\\B", &created));
  EXPECT_EQ(created.Count(), 2);
  // The list is optional: with null the folders are made without a record.
  EXPECT_TRUE(ForceFoldersRecorded(dir.File("D") + "\\E", nullptr));
  EXPECT_FALSE(ForceFoldersRecorded("", &created));
  EXPECT_FALSE(ForceFoldersRecorded("relative\\path", &created));
  // A plain file where a parent folder should be makes the call fail.
  WriteWholeFile(dir.File("file"), "x");
  EXPECT_FALSE(ForceFoldersRecorded(dir.File("file") + "\\sub", &created));
}

TEST(FileHelpers, DelayedMovesAreRegisteredInOrder) {
  TTempDir dir;
  PendingRenames pending;
  const TStringList sources = ListOf({dir.File("tmp~00000.tmp"), dir.File("tmp~00001.tmp")});
  const TStringList targets = ListOf({dir.File("first.dll"), dir.File("second.dll")});
  EXPECT_TRUE(ScheduleReplacements(sources, targets));
  const std::string added = pending.Added();
  const size_t first = added.find("tmp~00000.tmp"), second = added.find("tmp~00001.tmp");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, added.find("first.dll"));
  EXPECT_LT(first, second);
  EXPECT_LT(second, added.find("second.dll"));
}

TEST(FileHelpers, ScheduleReplacementsReportsAPairItCouldNotHandOver) {
  TTempDir dir;
  PendingRenames pending;
  // The system refuses a delayed move without a source; the pair after it is still tried.
  EXPECT_FALSE(
      ScheduleReplacements(ListOf({"", dir.File("tmp~00001.tmp")}), ListOf({dir.File("a.dll"), dir.File("b.dll")})));
  EXPECT_NE(pending.Added().find("tmp~00001.tmp"), std::string::npos);
  // One source without a target: lists of different length are reported as a failure too.
  EXPECT_FALSE(ScheduleReplacements(ListOf({dir.File("tmp~00002.tmp")}), ListOf({})));
}

TEST(FileHelpers, DiscardReplacementsDeletesTheTemporaryFilesNowOrAtTheRestart) {
  TTempDir dir;
  PendingRenames pending;
  const std::string free = dir.File("tmp~00000.tmp"), held = dir.File("tmp~00001.tmp");
  WriteWholeFile(free, "x");
  WriteWholeFile(held, "x");
  ::SetFileAttributesA(free.c_str(), FILE_ATTRIBUTE_READONLY);
  THandle lock = Lock(held);
  ASSERT_TRUE(lock.Valid());
  // Three cases in one list: a read-only file that can be deleted, a file held open, and a file
  // that does not exist.
  DiscardReplacements(ListOf({free, held, dir.File("tmp~00002.tmp")}));
  EXPECT_FALSE(Exists(free));
  // The held file alone is left for the restart. The free one is gone already, and the missing one
  // must not leave an entry.
  const std::string added = pending.Added();
  EXPECT_NE(added.find("tmp~00001.tmp"), std::string::npos);
  EXPECT_EQ(added.find("tmp~00000.tmp"), std::string::npos);
  EXPECT_EQ(added.find("tmp~00002.tmp"), std::string::npos);
}

TEST(RestartReplacements, TakingBackDropsOnlyTheGivenMovesAndDeletesTheirFiles) {
  TTempDir dir;
  PendingRenames pending;
  const std::string ours = dir.File("tmp~00000.tmp"), held = dir.File("tmp~00001.tmp");
  const std::string theirs = dir.File("tmp~00002.tmp");
  for (const std::string& file : {ours, held, theirs}) WriteWholeFile(file, "new");
  ASSERT_TRUE(ScheduleReplacements(ListOf({ours, theirs, held}),
                                   ListOf({dir.File("a.dll"), dir.File("b.dll"), dir.File("c.dll")})));
  {
    // One that cannot go now is deleted at the restart instead of moved; one already gone counts
    // for nothing.
    THandle lock = Lock(held);
    ASSERT_TRUE(lock.Valid());
    EXPECT_EQ(CancelRestartReplacements(ListOf({ours, held, dir.File("tmp~00003.tmp")})), 2);
  }
  EXPECT_FALSE(Exists(ours));
  EXPECT_TRUE(Exists(theirs));
  EXPECT_TRUE(pending.KeptEarlier());
  const std::string added = pending.Added();
  EXPECT_EQ(added.find("tmp~00000.tmp"), std::string::npos);
  EXPECT_EQ(added.find("a.dll"), std::string::npos);
  EXPECT_EQ(added.find("c.dll"), std::string::npos);
  EXPECT_NE(added.find("tmp~00002.tmp"), std::string::npos);
  EXPECT_LT(added.find("tmp~00002.tmp"), added.find("b.dll"));
  EXPECT_NE(added.find("tmp~00001.tmp"), std::string::npos);
}

TEST(RestartReplacements, OnlyTheSetupsTemporaryNamesBesideTheirTargetsAreTakenFromARegistration) {
  const wchar_t kTestKey[] = L"Software\\SxTest Replacements";
  test::TRegistryTraces traces{{kTestKey}};
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(registry.OpenKey("Software\\SxTest Replacements", true));
  TStringList pairs;
  // Per pair: whether it is one that a setup scheduled.
  const std::pair<const char*, bool> cases[] = {
      {"C:\\App\\tmp~00000.tmp|C:\\App\\app.exe", true},       {"C:\\App\\TMP~123456.TMP|C:\\App\\lib.dll", true},
      {"C:\\App\\tmp~0000.tmp|C:\\App\\app.exe", false},        // four digits
      {"C:\\App\\tmp~0000x.tmp|C:\\App\\app.exe", false},       // not digits
      {"C:\\App\\tmp~00000.exe|C:\\App\\app.exe", false},       // not the setup's extension
      {"C:\\Other\\tmp~00000.tmp|C:\\App\\app.exe", false},     // another folder
      {"C:\\App\\tmp~00000.tmp|C:\\App\\sub\\app.exe", false},  // its target deeper
      {"C:\\Windows\\system.ini|C:\\App\\app.exe", false},
  };
  for (const auto& [pair, valid] : cases) pairs.Add(pair);
  WriteRestartReplacements(registry, pairs);
  registry.CloseKey();
  const TStringList taken = RegisteredReplacements(HKEY_CURRENT_USER, "Software\\SxTest Replacements");
  EXPECT_EQ(Items(taken), (std::vector<std::string>{"C:\\App\\tmp~00000.tmp", "C:\\App\\TMP~123456.TMP"}));
  // None scheduled: the value goes, so that no later run takes back an earlier run's names.
  ASSERT_TRUE(registry.OpenKey("Software\\SxTest Replacements", false));
  WriteRestartReplacements(registry, TStringList());
  EXPECT_FALSE(registry.ValueExists(kRestartReplacementsValue));
  EXPECT_EQ(RegisteredReplacements(HKEY_CURRENT_USER, "Software\\SxTest Replacements").Count(), 0);
}

TEST(FileHelpers, AFileThatExistsButCannotBeReadIsNotOverwritten) {
  TTempDir dir;
  const std::string ini = dir.File("settings.ini"), data = dir.File("uninst.dat");
  const std::string old = "[rename]\r\nNUL=C:\\old.tmp\r\n";
  WriteWholeFile(ini, old);
  WriteWholeFile(data, old);
  TStringList lines;
  EXPECT_TRUE(LoadExistingLines(dir.File("missing.ini"), lines));
  EXPECT_EQ(lines.Count(), 0);
  EXPECT_TRUE(LoadExistingLines(dir.File("no\\such\\folder.ini"), lines));
  EXPECT_TRUE(LoadExistingLines(ini, lines));
  EXPECT_EQ(Items(lines), (std::vector<std::string>{"[rename]", "NUL=C:\\old.tmp"}));
  {
    THandle a = Lock(ini), b = Lock(data);
    ASSERT_TRUE(a.Valid() && b.Valid());
    EXPECT_FALSE(LoadExistingLines(ini, lines));
    // A text that needs the file in UTF-16 cannot turn a file it cannot read into it.
    EXPECT_FALSE(WriteProfileText(ini, "Section", "Name", "\xCE\xA9"));
    EXPECT_THROW(WriteRawSection(data, "Files", ListOf({"C:\\new.exe"})), EFOpenError);
  }
  EXPECT_EQ(ReadWholeFile(ini), old);
  EXPECT_EQ(ReadWholeFile(data), old);
}

TEST(FileHelpers, RunAndWaitGivesTheExitCode) {
  char system[MAX_PATH];
  ::GetSystemDirectoryA(system, MAX_PATH);
  const std::string cmd = std::string(system) + "\\cmd.exe";
  // The result is the program's own exit code; -1 stands for a program that could not be started.
  // As 259 is also STILL_ACTIVE, the end must be found by waiting for the process, not by
  // comparing its code.
  EXPECT_EQ(RunAndWait(cmd, "/c exit 7"), 7);
  EXPECT_EQ(RunAndWait(cmd, "/c exit 259"), 259);  // the code that also means "still running"
  EXPECT_EQ(RunAndWait("C:\\no\\such\\program.exe", ""), -1);
  EXPECT_TRUE(RunProgram(cmd, "/c exit 0"));
  EXPECT_FALSE(RunProgram("C:\\no\\such\\program.exe", ""));
}

TEST(FileHelpers, ParametersReachTheProgramAsTheyAreGiven) {
  struct Case {
    const char* program;
    const char* params;
    const char* commandLine;
  };
  // The program is quoted when its path has blanks and is followed by one blank, even without
  // parameters. The parameters are appended unchanged, and without a program they are the whole
  // line.
  const Case lines[] = {
      {"C:\\App\\a.exe", "--a --b", "C:\\App\\a.exe --a --b"},
      {"C:\\Program Files\\a.exe", "-x", "\"C:\\Program Files\\a.exe\" -x"},
      {"\"C:\\Program Files\\a.exe\"", "-x", "\"C:\\Program Files\\a.exe\" -x"},
      {"C:\\App\\a.exe", "", "C:\\App\\a.exe "},
      {"", "C:\\u.exe /silent", "C:\\u.exe /silent"},
      {"", "", ""},
  };
  for (const Case& c : lines) EXPECT_EQ(BuildCommandLine(c.program, c.params), c.commandLine) << c.program;

  // A program in a folder with blanks, started for real: the C run-time counts the arguments.
  TTempDir dir;
  const std::string folder = dir.File("with blank");
  ::CreateDirectoryA(folder.c_str(), nullptr);
  const std::string program = folder + "\\count args.exe";
  // The build supplies the path of the counting program, which WinPath turns into one that Wine
  // understands.
  ASSERT_TRUE(::CopyFileA(test::WinPath(SX_COUNT_ARGS).c_str(), program.c_str(), FALSE));
  struct Run {
    std::string params;
    int count;
  };
  // The exit code is the number of arguments without the program name. Plain --a --b counts as
  // two; through QuoteArg it has quotes around its blank and counts as one. A program path left
  // unquoted would be split as well and spoil the count.
  for (const Run& r : {Run{"--a --b", 2}, Run{"", 0}, Run{"\"one arg\" two", 2}, Run{QuoteArg("--a --b"), 1}})
    EXPECT_EQ(RunAndWait(program, r.params), r.count) << r.params;
}

TEST(FileHelpers, APathPastTheClassicLimitGoesByAShortNameOfTheSameFile) {
  TTempDir dir;
  test::TLongFolder folder(dir);
  const std::string program = folder.File("count args.exe");
  ASSERT_TRUE(::CopyFileW(TWide(test::WinPath(SX_COUNT_ARGS)), TWidePath(program), FALSE));
  const std::string classic = ClassicPath(program);
  EXPECT_LT(classic.size(), static_cast<size_t>(MAX_PATH));
  EXPECT_EQ(classic.find(' '), std::string::npos);
  // The same file: its long name, asked of the system, is the program's.
  wchar_t full[1024] = {};
  ASSERT_GT(::GetLongPathNameW(TWide(classic), full, 1024), 0u);
  EXPECT_TRUE(SameText(Utf8Of(full), program)) << Utf8Of(full);
  // Paths below the limit stay as they are, and a file that is not there has no short name.
  EXPECT_EQ(ClassicPath(dir.Path()), dir.Path());
  EXPECT_EQ(ClassicPath(folder.Path() + "\\missing.exe"), "");
}

TEST(FileHelpers, SetFileTimesConvertsLocalTimeAndLeavesZeroTimesAlone) {
  TTempDir dir;
  const std::string path = dir.File("stamped.txt");
  WriteWholeFile(path, "x");
  // In the order of GetFileTime: creation, last access, last write. The block closes the handle
  // before SetFileTimes opens the file.
  FILETIME before[3];
  {
    THandle f(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ::GetFileTime(f.Get(), &before[0], &before[1], &before[2]);
  }
  // Times are days since 30 December 1899 with the time of day as fraction, so 40034.5 is noon on
  // 9 August 2009, local time. The 0 for the last access means that this time is left alone.
  ASSERT_TRUE(SetFileTimes(path, 40034.5, 0, 40034.5));
  FILETIME after[3];
  {
    THandle f(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ::GetFileTime(f.Get(), &after[0], &after[1], &after[2]);
  }
  // The 0 after the month is the weekday, which SystemTimeToFileTime ignores.
  SYSTEMTIME local{2009, 8, 0, 9, 12, 0, 0, 0};
  FILETIME localFile, expected;
  ::SystemTimeToFileTime(&local, &localFile);
  ::LocalFileTimeToFileTime(&localFile, &expected);
  EXPECT_EQ(::CompareFileTime(&after[2], &expected), 0);
  EXPECT_EQ(::CompareFileTime(&after[0], &expected), 0);
  EXPECT_EQ(::CompareFileTime(&after[1], &before[1]), 0);
  EXPECT_FALSE(SetFileTimes(dir.File("missing.txt"), 40034.5, 0, 0));
}

TEST(FileHelpers, WriteRawSectionReplacesAndMovesTheSectionToTheEnd) {
  TTempDir dir;
  const std::string file = dir.File("uninst.dat");
  WriteWholeFile(file, "[Files]\r\nC:\\old.exe\r\n\r\n[General]\r\nName=Demo\r\n");
  TStringList lines;
  lines.Add("C:\\new.exe");
  lines.Add("C:\\new.dll");
  // FILES matches [Files] without regard to case. The old section goes together with the blank
  // line that ends it, and the new one is put last under the caller's spelling.
  WriteRawSection(file, "FILES", lines);
  EXPECT_EQ(ReadWholeFile(file), "[General]\r\nName=Demo\r\n[FILES]\r\nC:\\new.exe\r\nC:\\new.dll\r\n");
  WriteRawSection(dir.File("new.dat"), "Folders", lines);
  EXPECT_EQ(ReadWholeFile(dir.File("new.dat")), "[Folders]\r\nC:\\new.exe\r\nC:\\new.dll\r\n");
}

TEST(FileHelpers, ReadProfileEntryTellsAnEmptyEntryFromNone) {
  TTempDir dir;
  const std::string file = dir.File("app.ini");
  WriteWholeFile(file, "[Main]\r\nMode = \"full\" \r\nEmpty=\r\n[Other]\r\nMissing=here\r\n");
  // Per case: section, entry, whether it is there, its value as the profile functions give it.
  const struct {
    const char *section, *entry;
    bool there;
    const char* value;
  } cases[] = {{"Main", "Mode", true, "full"},
               {"main", "MODE", true, "full"},
               {"Main", "Empty", true, ""},
               {"Main", "Missing", false, ""},
               {"None", "Mode", false, ""}};
  for (const auto& c : cases) {
    std::string value = "before";
    EXPECT_EQ(ReadProfileEntry(file, c.section, c.entry, value), c.there) << c.section << ":" << c.entry;
    EXPECT_EQ(value, c.value) << c.section << ":" << c.entry;
  }
  std::string value;
  EXPECT_FALSE(ReadProfileEntry(dir.File("none.ini"), "Main", "Mode", value));
}

TEST(FileHelpers, SaveStringToFileWritesExactlyTheBytes) {
  TTempDir dir;
  // The length comes from the string, not from the first zero byte, so all three bytes are
  // written.
  SaveStringToFile(std::string("a\0b", 3), dir.File("s.bin"));
  EXPECT_EQ(ReadWholeFile(dir.File("s.bin")), std::string("a\0b", 3));
  // An empty string still empties the existing file.
  SaveStringToFile("", dir.File("s.bin"));
  EXPECT_EQ(ReadWholeFile(dir.File("s.bin")), "");
}

}  // namespace
}  // namespace sx
