#include "system/file_helpers.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/folder_helpers.h"
#include "common/text_helpers.h"
#include "common/window_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/file_stream.h"
#include "rtl/format.h"
#include "rtl/ini_text.h"
#include "rtl/text_file.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"
#include "system/journal.h"
#include "system/path_macros.h"

namespace sx {

bool FileExists(const std::string& path) {
  DWORD a = ::GetFileAttributesW(TWidePath(path));
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {

// With no program the folder is sought in the parameters, which then hold the whole command.
// "C:\App\run.exe" /s gives C:\App; a folder that does not exist gives an empty string, and the
// new process then starts in the current folder.
std::string WorkingFolder(const std::string& program, const std::string& params) {
  std::string source = program.empty() ? params : program;
  // A program given in quotes has its folder inside them.
  if (!source.empty() && source[0] == '"') source.erase(0, 1);
  const size_t cut = source.find_last_of('\\');
  const std::string folder = cut == std::string::npos ? std::string() : source.substr(0, cut);
  return FolderExists(folder) ? folder : std::string();
}

bool StartProcess(const std::string& program, const std::string& params, bool inherit, PROCESS_INFORMATION& pi) {
  // The system starts a program and sets its folder only by names below the classic limit: a
  // longer one goes by its short name.
  const std::string classic = program.empty() || program[0] == '"' ? program : ClassicPath(program);
  std::string command = BuildCommandLine(classic.empty() ? program : classic, params);
  std::string folder = WorkingFolder(program, params);
  if (std::string shortFolder = ClassicPath(folder); !shortFolder.empty()) folder = std::move(shortFolder);
  TWide line(command);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK;
  si.wShowWindow = SW_SHOWNORMAL;
  return ::CreateProcessW(nullptr, line.Data(), nullptr, nullptr, inherit, NORMAL_PRIORITY_CLASS, nullptr,
                          folder.empty() ? nullptr : static_cast<const wchar_t*>(TWide(folder)), &si, &pi) != FALSE;
}

bool IsMissingFile(const EFOpenError& error) {
  return error.ErrorCode() == oserr::kFileNotFound || error.ErrorCode() == oserr::kPathNotFound;
}

std::string ReadFileBytes(const std::string& path) {
  TFileStream file(path, fmOpenRead | fmShareDenyWrite);
  std::string bytes(static_cast<size_t>(file.Size()), '\0');
  file.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

TStringList ReadLines(const std::string& path) {
  TStringList lines;
  lines.SetText(TextOfFileBytes(ReadFileBytes(path)));
  return lines;
}

// Local date-time (days since 1899-12-30) to a UTC file time.
bool ToUtcFileTime(double dateTime, FILETIME& out) {
  // 2.5 gives 2 days and 43,200,000 milliseconds, noon on 1900-01-01. Should rounding reach a full
  // 86,400,000, the sum of ticks below moves on to the next midnight.
  const double days = std::floor(dateTime);
  // The time of day is never negative: a half added and cut off rounds it.
  const int64_t milliseconds = static_cast<int64_t>((dateTime - days) * 86400000.0 + 0.5);
  // 1899-12-30 is 109205 days after 1601-01-01, the origin of file times.
  const int64_t ticks = (static_cast<int64_t>(days) + 109205) * 864000000000LL + milliseconds * 10000LL;
  FILETIME local;
  local.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  local.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ::LocalFileTimeToFileTime(&local, &out) != FALSE;
}

}  // namespace

std::string PathLengthProblem(const std::string& path) {
  const TWide wide(path);
  // The long form's prefix and terminator take some of the system's limit.
  if (wide.Length() > 32767 - 10) return "it is longer than the 32,767 characters that Windows takes";
  int name = 0;
  for (const wchar_t* c = wide;; ++c) {
    if (*c == L'\\' || *c == L'\0') {
      if (name > 255) return "a name in it is longer than the 255 characters that a file system takes";
      if (*c == L'\0') return std::string();
      name = 0;
    } else {
      ++name;
    }
  }
}

std::string ClassicPath(const std::string& path) {
  if (TWide(path).Length() < MAX_PATH) return path;
  const TWidePath wide(path);
  std::string name = SystemText([](wchar_t* b, unsigned long n,
                                   const void* p) { return ::GetShortPathNameW(static_cast<const wchar_t*>(p), b, n); },
                                static_cast<const wchar_t*>(wide));
  // The long form's prefix goes: \\?\C:\... is C:\..., \\?\UNC\server\... is \\server\....
  if (name.compare(0, 8, "\\\\?\\UNC\\") == 0)
    name.erase(2, 6);
  else if (name.compare(0, 4, "\\\\?\\") == 0)
    name.erase(0, 4);
  return TWide(name).Length() < MAX_PATH ? name : std::string();
}

bool ForceFoldersRecorded(const std::string& path, TStringList* created) {
  try {
    if (path.empty()) return false;
    const std::string p = StripTrailingBackslash(path);
    if (FolderExists(p)) return true;
    if (p.size() < 3 || p[1] != ':') return false;  // only drive paths are split
    std::string prefix = StripTrailingBackslash(p.substr(0, 3));
    // Name by name after the drive; an empty name at the end is none.
    for (size_t start = 3, end; start < p.size(); start = end + 1) {
      end = std::min(p.find('\\', start), p.size());
      prefix.append("\\").append(p, start, end - start);
      if (FolderExists(prefix)) continue;
      if (TJournal* journal = ActiveJournal()) journal->MadeFolder(prefix);
      if (!::CreateDirectoryW(TWidePath(prefix), nullptr)) return false;
      if (created) created->Add(prefix);
    }
    return true;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

void RemoveFolder(const std::string& path) {
  const TWidePath wide(path);
  ::SetFileAttributesW(wide, FILE_ATTRIBUTE_NORMAL);
  ::RemoveDirectoryW(wide);
}

std::string NextUniqueName(const std::string& folder, std::string_view extension) {
  std::string base = folder.empty() ? GetTempDir() : folder;
  if (base.size() <= 2) throw EAbort();
  if (base.back() != '\\') base += '\\';
  // Counted on through the run: the names it took earlier are not looked at again.
  static int next = 0;
  return (base + Format("tmp~%-.5d", next++)).append(extension);
}

std::string MakeUniqueName(const std::string& folder, std::string_view extension) {
  for (;;) {
    std::string name = NextUniqueName(folder, extension);
    if (::GetFileAttributesW(TWidePath(name)) == INVALID_FILE_ATTRIBUTES) return name;
  }
}

std::string MakeTempFileName(const std::string& folder) { return MakeUniqueName(folder, ".tmp"); }

bool ScheduleReplacements(const TStringList& sources, const TStringList& targets) {
  // A temporary file without its target (or the reverse) cannot be scheduled.
  bool ok = sources.Count() == targets.Count();
  for (int i = 0; i < sources.Count() && i < targets.Count(); ++i)
    if (!::MoveFileExW(TWidePath(sources[i]), TWidePath(targets[i]),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT))
      ok = false;
  return ok;
}

void DiscardReplacements(const TStringList& sources) {
  for (const std::string& source : sources) {
    const TWidePath path(source);
    ::SetFileAttributesW(path, FILE_ATTRIBUTE_ARCHIVE);
    if (::DeleteFileW(path) || !FileExists(source)) continue;
    // Still in use: the system removes it at the restart.
    ::MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
}

TRemoval RemoveOrSchedule(const std::string& path, bool folder) {
  const TWidePath wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES || ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder)
    return TRemoval::Missing;
  ::SetFileAttributesW(wide, FILE_ATTRIBUTE_NORMAL);
  if (folder ? ::RemoveDirectoryW(wide) : ::DeleteFileW(wide)) return TRemoval::Removed;
  if (folder && ::GetLastError() == ERROR_DIR_NOT_EMPTY) {
    ::SetFileAttributesW(wide, attributes);
    return TRemoval::Failed;
  }
  return ScheduleRemoval(path, folder) ? TRemoval::Scheduled : TRemoval::Failed;
}

bool ScheduleRemoval(const std::string& path, bool) {
  return ::MoveFileExW(TWidePath(path), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

std::string QuoteArg(const std::string& text) {
  if (text.empty()) return std::string();
  return Format(text.find(' ') != std::string::npos && text[0] != '"' ? "\"%s\" " : "%s ", text.c_str());
}

std::string BuildCommandLine(const std::string& program, const std::string& params) {
  if (program.empty()) return params;
  // QuoteArg ends in the blank that separates the program from its parameters.
  std::string line = QuoteArg(program);
  line += params;
  return line;
}

bool RunProgram(const std::string& program, const std::string& params) {
  PROCESS_INFORMATION pi{};
  if (!StartProcess(program, params, false, pi)) return false;
  // The handles are closed on return; the program runs on without them.
  THandle process(pi.hProcess), thread(pi.hThread);
  return true;
}

int RunAndWait(const std::string& program, const std::string& params) {
  PROCESS_INFORMATION pi{};
  if (!StartProcess(program, params, true, pi)) return -1;
  THandle process(pi.hProcess), thread(pi.hThread);
  thread.Close();
  ::WaitForInputIdle(process.Get(), 2000);
  // The handle, not the exit code, tells whether the program ended: a program may end with
  // the code that also means "still running" (259).
  while (::WaitForSingleObject(process.Get(), 50) == WAIT_TIMEOUT) ProcessOneMessage();
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.Get(), &code)) return -1;
  return static_cast<int>(code);
}

bool SetFileTimes(const std::string& path, double creation, double lastAccess, double lastWrite) {
  THandle file(::CreateFileW(TWidePath(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.Valid() && SetFileTimes(file.Get(), creation, lastAccess, lastWrite);
}

bool SetFileTimes(void* file, double creation, double lastAccess, double lastWrite) {
  FILETIME times[3];
  const double given[3] = {creation, lastAccess, lastWrite};
  for (int i = 0; i < 3; ++i)
    if (given[i] != 0 && !ToUtcFileTime(given[i], times[i])) return false;
  return ::SetFileTime(file, given[0] != 0 ? &times[0] : nullptr, given[1] != 0 ? &times[1] : nullptr,
                       given[2] != 0 ? &times[2] : nullptr) != FALSE;
}

bool LoadIniFile(const std::string& path, TIniText& ini) {
  try {
    ini.SetBytes(ReadFileBytes(path));
    return true;
  } catch (const EFOpenError& error) {
    ini.SetBytes(std::string());
    return IsMissingFile(error);
  } catch (const EStreamError&) {
    return false;
  }
}

bool SaveIniFile(const TIniText& ini, const std::string& path) {
  if (!ini.Changed()) return true;
  try {
    SaveStringToFile(ini.Bytes(), path);
    return true;
  } catch (const EStreamError&) {
    return false;
  }
}

void WriteRawSection(const std::string& fileName, std::string_view sectionName, const TStringList& lines) {
  TIniText ini;
  try {
    ini.SetBytes(ReadFileBytes(fileName));
  } catch (const EFOpenError& error) {
    if (!IsMissingFile(error)) throw;
  }
  ini.WriteRawSection(sectionName, lines);
  SaveStringToFile(ini.Bytes(), fileName);
}

bool WriteProfileText(const std::string& file, const char* section, const char* key, const char* value) {
  TIniText ini;
  if (section == nullptr || !LoadIniFile(file, ini)) return section == nullptr;
  if (key == nullptr)
    ini.DeleteSection(section);
  else if (value == nullptr)
    ini.DeleteEntry(section, key);
  else
    ini.Write(section, key, value);
  return SaveIniFile(ini, file);
}

std::string ReadProfileText(const std::string& file, const char* section, const char* key) {
  TIniText ini;
  std::string value;
  if (LoadIniFile(file, ini)) ini.Read(section, key, value);
  return value;
}

bool ReadProfileEntry(const std::string& file, const char* section, const char* key, std::string& value) {
  TIniText ini;
  value.clear();
  return LoadIniFile(file, ini) && ini.Read(section, key, value);
}

void FlushIniFile(const std::string& fileName) {
  ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, TWide(fileName));
}

void SaveStringToFile(const std::string& text, const std::string& path) {
  TFileStream file(path, fmCreate);
  file.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

TStringList LoadLines(const std::string& path) {
  try {
    return ReadLines(path);
  } catch (const EStreamError&) {
    return TStringList();
  }
}

bool LoadExistingLines(const std::string& path, TStringList& lines) {
  lines.Clear();
  try {
    lines = ReadLines(path);
    return true;
  } catch (const EFOpenError& error) {
    // A missing file or folder is a success with no lines; denied access or a sharing conflict is
    // not.
    return IsMissingFile(error);
  } catch (const EStreamError&) {
    return false;
  }
}

void SaveLines(const TStringList& lines, const std::string& path) {
  SaveStringToFile(FileBytesOfText(lines.Text()), path);
}

}  // namespace sx
