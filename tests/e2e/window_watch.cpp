// Runs one unattended program and fails it the moment it shows a window: nobody is there to
// answer one, so without this a silent run that asks something would hang until a time-out.
//   window_watch REPORT COMMAND-LINE...
// COMMAND-LINE is taken verbatim from this program's own command line, so the program sees
// exactly the words it would have seen if started directly. The program and everything it
// starts run in one job; while the program runs, any visible top-level window of a process of
// that job ends the whole job, and REPORT gets the window's caption, class and the texts of its
// controls as JSON (UTF-8). The exit code is the program's own, or kWindowShown.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rtl/win_handles.h"

namespace {

constexpr UINT kWindowShown = 0xE5;  // a code the setup and the uninstaller never end with
constexpr DWORD kPollMs = 100;

// Skips one word of a command line as the system splits the program's own name: a quoted word
// to its closing quote, else to the next blank. The words skipped here are paths, which hold no
// quote of their own.
const wchar_t* SkipWord(const wchar_t* at) {
  if (*at == L'"') {
    ++at;
    while (*at && *at != L'"') ++at;
    if (*at) ++at;
  } else {
    while (*at && *at != L' ' && *at != L'\t') ++at;
  }
  while (*at == L' ' || *at == L'\t') ++at;
  return at;
}

std::wstring Word(const wchar_t* at) {
  const wchar_t* end = SkipWord(at);
  std::wstring word(at, end);
  while (!word.empty() && (word.back() == L' ' || word.back() == L'\t')) word.pop_back();
  if (word.size() >= 2 && word.front() == L'"' && word.back() == L'"') word = word.substr(1, word.size() - 2);
  return word;
}

// The child's command line with its program named by its full path in quotes, as the loader
// names a program it starts from a Unix shell: what a run without the watcher saw.
std::wstring ChildCommandLine(const wchar_t* rest) {
  const std::wstring program = Word(rest);
  const wchar_t* after = SkipWord(rest);
  wchar_t full[MAX_PATH * 4] = {};
  DWORD n = ::SearchPathW(nullptr, program.c_str(), L".exe", MAX_PATH * 4, full, nullptr);
  std::wstring resolved = n > 0 && n < MAX_PATH * 4 ? std::wstring(full, n) : program;
  std::wstring line = L"\"" + resolved + L"\"";
  if (*after) line += L" " + std::wstring(after);
  return line;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string Json(const std::wstring& text) {
  std::string out = "\"";
  for (unsigned char c : Utf8(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// WM_GETTEXT crosses processes, bounded: a window that hangs must not hang the watcher.
std::wstring TextOf(HWND window) {
  wchar_t buf[4096] = {};
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, 4095, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 2000, &ignored);
  return buf;
}

std::wstring ClassOf(HWND window) {
  wchar_t buf[256] = {};
  ::GetClassNameW(window, buf, 256);
  return buf;
}

BOOL CALLBACK AddChildText(HWND child, LPARAM data) {
  const std::wstring text = TextOf(child);
  if (!text.empty()) reinterpret_cast<std::vector<std::wstring>*>(data)->push_back(text);
  return TRUE;
}

std::string Describe(HWND window) {
  std::vector<std::wstring> texts;
  ::EnumChildWindows(window, AddChildText, reinterpret_cast<LPARAM>(&texts));
  std::string out = "{\"caption\":" + Json(TextOf(window)) + ",\"class\":" + Json(ClassOf(window)) + ",\"texts\":[";
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + Json(texts[i]);
  return out + "]}";
}

struct TSearch {
  HANDLE job;
  HWND found;
};

bool InJob(HWND window, HANDLE job) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  // The full query right: Wine refuses the job test with the limited one.
  sx::THandle process(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
  BOOL in = FALSE;
  return process && ::IsProcessInJob(process.Get(), job, &in) && in;
}

BOOL CALLBACK FindShown(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<TSearch*>(data);
  if (!::IsWindowVisible(window) || !InJob(window, search->job)) return TRUE;
  search->found = window;
  return FALSE;
}

HWND ShownWindow(HANDLE job) {
  TSearch search{job, nullptr};
  ::EnumWindows(FindShown, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool WriteReport(const wchar_t* path, const std::string& text) {
  sx::THandle file(::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file && ::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

void SetKillOnClose(HANDLE job, bool kill) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = kill ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

HANDLE InheritableStd(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle && handle != INVALID_HANDLE_VALUE)
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

}  // namespace

int main() {
  const wchar_t* reportAt = SkipWord(::GetCommandLineW());
  const std::wstring report = Word(reportAt);
  const wchar_t* rest = SkipWord(reportAt);
  if (report.empty() || !*rest) return 2;
  ::DeleteFileW(report.c_str());

  sx::THandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return 2;
  // Killed by a time-out, the watcher takes the run with it rather than leave it waiting.
  SetKillOnClose(job.Get(), true);
  std::wstring line = ChildCommandLine(rest);
  // The program writes where it would have written without the watcher (a setup tells its
  // command-line errors on standard error).
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = InheritableStd(STD_INPUT_HANDLE);
  startup.hStdOutput = InheritableStd(STD_OUTPUT_HANDLE);
  startup.hStdError = InheritableStd(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &info)) {
    std::fprintf(stderr, "window_watch: cannot start %ls (%lu)\n", line.c_str(), ::GetLastError());
    return 2;
  }
  sx::THandle process(info.hProcess), thread(info.hThread);
  if (!::AssignProcessToJobObject(job.Get(), process.Get())) {
    ::TerminateProcess(process.Get(), 2);
    return 2;
  }
  ::ResumeThread(thread.Get());

  while (::WaitForSingleObject(process.Get(), kPollMs) == WAIT_TIMEOUT) {
    HWND window = ShownWindow(job.Get());
    if (!window) continue;
    // A dialog fills its controls before it is shown; a moment more lets a slow one finish.
    ::Sleep(200);
    const std::string description = Describe(window);
    ::TerminateJobObject(job.Get(), kWindowShown);
    WriteReport(report.c_str(), description);
    std::fprintf(stderr, "window_watch: the run showed a window: %s\n", description.c_str());
    return static_cast<int>(kWindowShown);
  }
  // What the program started and left running goes on, as it would without the watcher.
  SetKillOnClose(job.Get(), false);
  DWORD code = 0;
  ::GetExitCodeProcess(process.Get(), &code);
  return static_cast<int>(code);
}
