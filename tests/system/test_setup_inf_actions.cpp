/*
 * Runs setup INFs through TSetupInfFile::Execute and checks what they leave in the registry, in
 * INI files and as shell links, and how a line that fails is reported. Most tests write an INF as
 * text, execute it, then read the results back through the Windows API rather than through the
 * class. A recorder set as Uninstall before Execute collects the files made, and Failure holds the
 * message afterwards. A second fixture covers RegisterServer, whose errors go to the diagnostic
 * log of the current run.
 */
#include "system/setup_inf.h"

#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "common/diagnostic_log.h"
#include "rtl/string_list.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"
#include "system/file_helpers.h"
#include "tests/support/long_folder.h"
#include "tests/support/registry_traces.h"
#include "tests/support/temp_dir.h"
#include "tests/support/win_process.h"

namespace sx {
namespace {

using test::TTempDir;
using test::WriteWholeFile;

const char kTestKey[] = "Software\\SxTest\\Inf";

std::string UserValue(const char* key, const char* name) {
  char data[512] = {};
  DWORD size = sizeof data;
  if (::RegGetValueA(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return "<none>";
  return data;
}

class SetupInfTest : public ::testing::Test {
 protected:
  // What the INFs write, gone before and after each test in both hives and views.
  test::TRegistryTraces traces{{L"Software\\SxTest"}, {{L"", L"SxTestRootValue"}}};
  // Runs an INF of this text; the result of Execute.
  bool Run(const std::string& text) {
    // Each call overwrites the same setup.inf and uses the same setup object, so a test can run
    // several INFs in a loop and read setup.Failure after each.
    const std::string inf = dir.File("setup.inf");
    WriteWholeFile(inf, text);
    const bool ok = setup.Execute(inf);
    FlushIniFile(inf);
    return ok;
  }
  // Members are destroyed in reverse order: setup first, then the folder with the INF, and traces
  // last, when nothing of the test is still at work.
  TTempDir dir;
  TSetupInfFile setup;
};

TEST_F(SetupInfTest, RegistryDataIsWrittenAsTheLineGivesItQuotesIncluded) {
  const struct {
    const char* data;
    const char* written;
  } cases[] = {
      {"\"C:\\Program Files\\Acme\\notepad.exe\" \"%1\"", "\"C:\\Program Files\\Acme\\notepad.exe\" \"%1\""},
      {"\"C:\\Tools\\x.exe\" /open \"%1\"", "\"C:\\Tools\\x.exe\" /open \"%1\""},
      {"\"C:\\App\"", "\"C:\\App\""},
      {"'two words'", "'two words'"},
      {"say \"hi\"", "say \"hi\""},
      // An unquoted program path with blanks before a quoted argument gets its own quotes.
      {"C:\\Program Files\\App\\app.exe \"%1\"", "\"C:\\Program Files\\App\\app.exe\" \"%1\""},
  };
  std::string inf = "[HKEY_CURRENT_USER]\r\n";
  int n = 0;
  // The cases get the value names V0 to V5 in table order, all in one INF; n starts again at 0
  // below so that each name meets its own case.
  for (const auto& c : cases) inf += "Software\\SxTest\\Inf:V" + std::to_string(n++) + "=" + c.data + "\r\n";
  ASSERT_TRUE(Run(inf));
  n = 0;
  for (const auto& c : cases) EXPECT_EQ(UserValue(kTestKey, ("V" + std::to_string(n++)).c_str()), c.written) << c.data;
}

TEST_F(SetupInfTest, DataThatIsNoNumberOrNoListOfBytesFailsNamingItsLine) {
  // 12abc begins like a number and 01,zz begins like a list of bytes, so a reader that stops at
  // the first bad character would accept both.
  for (const char* line : {"Software\\SxTest\\Inf:N=DWORD:12abc", "Software\\SxTest\\Inf:B=HEX:01,zz"}) {
    EXPECT_FALSE(Run(std::string("[HKEY_CURRENT_USER]\r\n") + line + "\r\nSoftware\\SxTest\\Inf:After=1\r\n")) << line;
    EXPECT_NE(setup.Failure.find(std::string("The setup INF's line \"") + line + "\" in [HKEY_CURRENT_USER]"),
              std::string::npos)
        << setup.Failure;
    // The line after the bad one must have no effect: execution ends at the failure instead of
    // skipping the line.
    EXPECT_EQ(UserValue(kTestKey, "After"), "<none>") << line;
  }
}

TEST_F(SetupInfTest, ALineThatNamesTheRootEndsTheInfWithFailure) {
  // Only forms that would touch a value of the root, never the root itself, if they got through.
  for (const char* line : {"-(dv):SxTestRootValue=", "\\:SxTestRootValue=changed", ":SxTestRootValue=changed"}) {
    // A null subkey puts the value directly under HKEY_CURRENT_USER. It is written anew for each
    // line, so every round starts from "kept"; the size 5 counts its four letters and the closing
    // null.
    ASSERT_EQ(::RegSetKeyValueA(HKEY_CURRENT_USER, nullptr, "SxTestRootValue", REG_SZ, "kept", 5), ERROR_SUCCESS);
    EXPECT_FALSE(Run(std::string("[HKEY_CURRENT_USER]\r\nSoftware\\SxTest\\Inf:Before=1\r\n") + line +
                     "\r\nSoftware\\SxTest\\Inf:After=1\r\n"))
        << line;
    // The value must survive both attempts to change it and the one to delete it.
    EXPECT_EQ(UserValue(nullptr, "SxTestRootValue"), "kept") << line;
    EXPECT_EQ(UserValue(kTestKey, "After"), "<none>") << line;
    ::RegDeleteKeyValueA(HKEY_CURRENT_USER, nullptr, "SxTestRootValue");
  }
}

TEST_F(SetupInfTest, LinkNamesGetTheLinkExtensionUnlessTheyEndInIt) {
  char programs[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathA(nullptr, CSIDL_PROGRAMS, nullptr, 0, programs)));
  const std::string folder = std::string(programs) + "\\SxTest Links";
  TUninstallINF recorder;
  // The recorder is local to the test while setup belongs to the fixture, so setup may use this
  // pointer only until the test body ends.
  setup.Uninstall = &recorder;
  char windows[MAX_PATH] = {};
  ::GetWindowsDirectoryA(windows, MAX_PATH);
  const std::string target = std::string(windows) + "\\notepad.exe";
  Run("[ShellLinks.ProgramsCU]\r\n"
      "SxTest Links\\App 2.0=" +
      target +
      "\r\n"
      "SxTest Links\\Tool.LNK=" +
      target +
      "\r\n"
      "SxTest Links\\Plain=" +
      target + "\r\n");
  // App 2.0 has a dot but no link extension, so .lnk is added after the .0 rather than put in its
  // place. Tool.LNK already ends in it, whatever the case, and keeps its spelling. The list also
  // fixes the order, which is that of the INF's lines.
  const std::vector<std::string> expected = {folder + "\\App 2.0.lnk", folder + "\\Tool.LNK", folder + "\\Plain.lnk"};
  EXPECT_EQ(std::vector<std::string>(recorder.Files.begin(), recorder.Files.end()), expected);
  for (const std::string& link : expected) {
    // The recorder shows only the names that were noted; this shows that the links were really
    // made under them.
    EXPECT_TRUE(FileExists(link)) << link;
    ::DeleteFileA(link.c_str());
  }
  ::RemoveDirectoryA(folder.c_str());
}

std::string BytesOf(const std::string& path) {
  // A failed load is reported but does not stop the test, so the comparison in the caller then
  // fails as well.
  TIniText ini;
  EXPECT_TRUE(LoadIniFile(path, ini)) << path;
  return ini.Bytes();
}

TEST_F(SetupInfTest, AnInfPastTheClassicLimitIsAppliedWithItsIniFileAndLink) {
  test::TLongFolder folder(dir);
  const std::string inf = folder.File("setup.inf"), ini = folder.File("app.ini"), program = folder.File("app.exe");
  // SaveStringToFile takes the contents first and the path second. Two bytes are enough here, as
  // the program is never run and serves only as the target of the link.
  SaveStringToFile("MZ", program);
  SaveStringToFile("; kept\r\n[Main]\r\nOld=1\r\n", ini);
  // The long INI path is itself the name of an entry in [Ini Files], and its value names the
  // section with the changes. There, Main:Mode=full stands for Mode=full in [Main].
  SaveStringToFile(
      "[HKEY_CURRENT_USER]\r\nSoftware\\SxTest\\Inf:Long=yes\r\n"
      "[Ini Files]\r\n" +
          ini +
          "=AppIni\r\n[AppIni]\r\nMain:Mode=full\r\nNew:Key=2\r\n"
          "[ShellLinks.ProgramsCU]\r\nSxTest Links\\Long=" +
          program + "\r\n",
      inf);
  TUninstallINF recorder;
  setup.Uninstall = &recorder;
  ASSERT_TRUE(setup.Execute(inf)) << setup.Failure;
  EXPECT_EQ(UserValue(kTestKey, "Long"), "yes");
  // Mode joins the end of the existing [Main], and [New] is added after it; the comment line and
  // Old=1 stay as they were.
  EXPECT_EQ(BytesOf(ini), "; kept\r\n[Main]\r\nOld=1\r\nMode=full\r\n[New]\r\nKey=2\r\n");
  // Fatal, because the next line reads Files[0].
  ASSERT_EQ(recorder.Files.Count(), 1);
  const std::string link = recorder.Files[0];
  // The link names the program by its short name, which leads to the same file.
  TComInit com;
  // Both pointers are declared after com and so are destroyed before it; an interface pointer must
  // not outlive COM on its thread.
  TComPtr<IShellLinkW> shell;
  TComPtr<IPersistFile> file;
  ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           reinterpret_cast<void**>(shell.Put()))));
  ASSERT_TRUE(SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Put()))));
  ASSERT_TRUE(SUCCEEDED(file->Load(TWide(link), STGM_READ)));
  wchar_t stored[MAX_PATH + 1] = {};
  // Compared with S_OK itself, since S_FALSE also counts as success but means that the link holds
  // no path.
  ASSERT_EQ(shell->GetPath(stored, MAX_PATH, nullptr, SLGP_RAWPATH), S_OK);
  EXPECT_EQ(Utf8Of(stored), ClassicPath(program));
  EXPECT_LT(wcslen(stored), static_cast<size_t>(MAX_PATH));
  wchar_t full[1024] = {};
  // The stored path is a short one, so it is expanded again before it can be compared with the
  // long path of the program.
  ASSERT_GT(::GetLongPathNameW(stored, full, 1024), 0u);
  EXPECT_TRUE(SameText(Utf8Of(full), program)) << Utf8Of(full);
  ::DeleteFileW(TWide(link));
  ::RemoveDirectoryW(TWide(link.substr(0, link.find_last_of('\\'))));
}

TEST_F(SetupInfTest, ALineThatCannotBeCarriedOutFailsTheInfNamingIt) {
  const std::string folder = dir.File("ini is a folder"), held = dir.File("held.dll");
  ASSERT_TRUE(ForceFoldersRecorded(folder, nullptr));
  WriteWholeFile(held, "MZ");
  // Open without sharing: it can be neither deleted nor replaced.
  THandle lock(::CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(lock.Valid());
  // The first case gives a folder where an INI file is expected, the second a file that is held
  // open. The delete line is written without an equals sign, yet the message shows it with one, as
  // a name with an empty value.
  const struct {
    std::string inf, failure;
  } cases[] = {
      {"[Ini Files]\r\n" + folder + "=AppIni\r\n[AppIni]\r\nMain:Mode=full\r\n",
       "The setup INF's line \"" + folder + "=AppIni\" in [Ini Files] fails: its INI file \"" + folder +
           "\" cannot be read"},
      {"[Delete Files]\r\n" + held + "\r\n",
       "The setup INF's line \"" + held + "=\" in [Delete Files] fails: what it names cannot be deleted"},
  };
  for (const auto& c : cases) {
    // A new object for each case, so that Failure and Done tell of this INF alone.
    TSetupInfFile fresh;
    const std::string inf = dir.File("setup.inf");
    WriteWholeFile(inf, c.inf);
    EXPECT_FALSE(fresh.Execute(inf)) << c.inf;
    EXPECT_NE(fresh.Failure.find(c.failure), std::string::npos) << fresh.Failure;
    // An INI change that failed must not be counted among the things done.
    EXPECT_EQ(fresh.Done.IniEntries.Count(), 0);
  }
}

// A missing INF must not pass for an empty one, which would have nothing to do and so succeed.
TEST_F(SetupInfTest, AnInfThatCannotBeReadFailsRatherThanDoingNothing) {
  EXPECT_FALSE(setup.Execute(dir.File("missing.inf")));
  EXPECT_NE(setup.Failure.find("cannot be read"), std::string::npos) << setup.Failure;
}

class RegisterServerTest : public ::testing::Test {
 protected:
  // A fresh run for each test, current while it runs.
  TRunState run;
  // Built from run and declared after it, so it is destroyed while run still exists.
  TCurrentRun current{run};
  const std::string server = test::WinPath(SX_OLE_SERVER);
};

// The second call unregisters what the first registered, so the test undoes its own work.
TEST_F(RegisterServerTest, TheServerIsCalledWithOleSetUpAndOleIsShutDownAfter) {
  EXPECT_TRUE(TSetupInfFile::RegisterServer(server, true));
  EXPECT_TRUE(TSetupInfFile::RegisterServer(server, false));
  EXPECT_EQ(run.DiagnosticLog, "");
  // S_OK, not S_FALSE: nothing of the calls' OLE set-up was left on the thread.
  EXPECT_EQ(::OleInitialize(nullptr), S_OK);
  ::OleUninitialize();
}

TEST_F(RegisterServerTest, AFailureIsLoggedWithTheFileAndTheReason) {
  char system[MAX_PATH] = {};
  ::GetSystemDirectoryA(system, MAX_PATH);
  const std::string missing = "C:\\missing\\server.dll";
  // A DLL of the system that loads but has neither of the two exports, so these cases get past
  // loading and fail at the lookup.
  const std::string noExport = std::string(system) + "\\version.dll";
  struct Case {
    std::string path;
    bool registering;
    bool multiThreaded;  // a thread that cannot have OLE: the server refuses
    std::string text;
  };
  // The first text stops after "(error " so that the test does not depend on the error code that
  // follows.
  const Case cases[] = {
      {missing, true, false, "Cannot register \"" + missing + "\": the file cannot be loaded (error "},
      {noExport, true, false, "Cannot register \"" + noExport + "\": it has no DllRegisterServer export."},
      {noExport, false, false, "Cannot unregister \"" + noExport + "\": it has no DllUnregisterServer export."},
      {server, false, true, "Cannot unregister \"" + server + "\": DllUnregisterServer returned 0x80010106."},
  };
  for (const Case& c : cases) {
    // Emptied for each case, or a message of an earlier case could satisfy the searches below.
    run.DiagnosticLog.clear();
    // A thread in the multithreaded apartment cannot also enter the single-threaded one that OLE
    // needs. The matching CoUninitialize comes right after the call, so the thread is free of it
    // for whatever runs next.
    if (c.multiThreaded) ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_FALSE(TSetupInfFile::RegisterServer(c.path, c.registering)) << c.text;
    if (c.multiThreaded) ::CoUninitialize();
    EXPECT_NE(run.DiagnosticLog.find("(Register ActiveX Code 266)"), std::string::npos) << run.DiagnosticLog;
    EXPECT_NE(run.DiagnosticLog.find(c.text), std::string::npos) << run.DiagnosticLog;
  }
}

}  // namespace
}  // namespace sx
