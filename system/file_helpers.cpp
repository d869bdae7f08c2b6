/*
 * Carries out file changes that may meet a file in use, starts programs, and edits text files line
 * by line. A file that cannot be deleted now is passed to the system for the next restart: by a
 * delayed move on the NT family, otherwise by a line in WININIT.INI. For replacements,
 * DeleteOrRedirect collects the pairs, the caller writes the new contents under the changed path,
 * and then either ScheduleReplacements or DiscardReplacements takes the lists. Both launchers go
 * through StartProcess, and the line-based readers share ReadLines but differ in which errors they
 * hide.
 */
#include "system/file_helpers.h"

#include <windows.h>

#include <cmath>

#include "common/folder_helpers.h"
#include "common/text_helpers.h"
#include "common/window_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/file_stream.h"
#include "rtl/format.h"
#include "rtl/win_handles.h"
#include "system/path_macros.h"

namespace sx {

bool FileExists(const std::string& path) {
  DWORD a = ::GetFileAttributesA(path.c_str());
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

// No application name is passed, so the system takes the program from the start of the command
// line; a path with blanks therefore needs the quotes that BuildCommandLine adds. On success pi
// holds two open handles, which the caller must close.
bool StartProcess(const std::string& program, const std::string& params, bool inherit, PROCESS_INFORMATION& pi) {
  std::string command = BuildCommandLine(program, params);
  const std::string folder = WorkingFolder(program, params);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK;
  si.wShowWindow = SW_SHOWNORMAL;
  return ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, inherit, NORMAL_PRIORITY_CLASS, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &si, &pi) != FALSE;
}

bool IsMissingFile(const EFOpenError& error) {
  return error.ErrorCode() == oserr::kFileNotFound || error.ErrorCode() == oserr::kPathNotFound;
}

TStringList ReadLines(const std::string& path) {
  // Sharing denies writers, so the size taken here still holds for the read below; a file that
  // someone has open for writing fails to open.
  TFileStream file(path, fmOpenRead | fmShareDenyWrite);
  std::string text(static_cast<size_t>(file.Size()), '\0');
  file.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
  TStringList lines;
  lines.SetText(text);
  return lines;
}

// Puts Entries directly below the "[rename]" header of WININIT.INI, each above the one
// before it; a file without the header gets it as its first line.
bool InsertWininitLines(const std::string& windowsDir, const TStringList& entries) {
  const std::string file = JoinPath(windowsDir, "WININIT.INI");
  TStringList lines;
  if (!LoadExistingLines(file, lines)) return false;
  int insertAt = -1;
  for (int i = 0; i < lines.Count(); ++i)
    if (SameText(lines[i], "[rename]")) {
      insertAt = i + 1;
      break;
    }
  if (insertAt < 0) {
    lines.Insert(0, "[rename]");
    insertAt = 1;
  }
  for (const std::string& entry : entries) lines.Insert(insertAt, entry);
  try {
    SaveLines(lines, file);
  } catch (const EStreamError&) {
    return false;
  }
  return true;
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

bool IsWindowsNT() {
  OSVERSIONINFOEXA info{};
  info.dwOSVersionInfoSize = sizeof info;
  static_assert(sizeof(OSVERSIONINFOEXA) == 156);
  return ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info)) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// Works down from the drive: C:\a\b tries C:\a, then C:\a\b, and records just those it creates. A
// failure halfway leaves the earlier folders in place and on the list, so a caller can undo them
// even after false.
bool ForceFoldersRecorded(const std::string& path, TStringList* created) {
  try {
    if (path.empty()) return false;
    const std::string p = StripTrailingBackslash(path);
    if (FolderExists(p)) return true;
    if (p.size() < 3 || p[1] != ':') return false;  // only drive paths are split
    const std::string drive = p.substr(0, 3);
    TStringList names;
    for (size_t start = 3; start <= p.size();) {
      size_t end = p.find('\\', start);
      if (end == std::string::npos) end = p.size();
      names.Add(p.substr(start, end - start));
      start = end + 1;
    }
    if (names.Count() > 0 && names[names.Count() - 1].empty()) names.Delete(names.Count() - 1);
    std::string prefix = StripTrailingBackslash(drive);
    for (const std::string& name : names) {
      prefix.append("\\").append(name);
      if (FolderExists(prefix)) continue;
      if (!::CreateDirectoryA(prefix.c_str(), nullptr)) return false;
      if (created) created->Add(prefix);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The attributes are reset first because a read-only folder cannot be removed. The system removes
// empty folders only, so one with contents stays, and no result is reported.
void RemoveFolder(const std::string& path) {
  ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::RemoveDirectoryA(path.c_str());
}

std::string GetShortPath(const std::string& path) {
  char buffer[512] = {};
  DWORD n = ::GetShortPathNameA(path.c_str(), buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) return path;
  return std::string(buffer, n);
}

// Counts up from tmp~00000 until the system reports no attributes for the name. Nothing is
// created, so a second call can return the same name unless the file was made in between.
std::string MakeUniqueName(const std::string& folder, std::string_view extension) {
  std::string base = folder.empty() ? GetTempDir() : folder;
  if (base.size() <= 2) throw EAbort();
  if (base.back() != '\\') base += '\\';
  base += "tmp~";
  for (int n = 0;; ++n) {
    std::string name = (base + Format("%-.5d", n)).append(extension);
    if (::GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES) return name;
  }
}

std::string MakeTempFileName(const std::string& folder) { return MakeUniqueName(folder, ".tmp"); }

void DeleteOrRedirect(std::string& path, TStringList& sources, TStringList& targets) {
  if (!FileExists(path)) return;
  ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_ARCHIVE);
  // When the delete works, path is left alone and the caller writes to it directly. Otherwise the
  // new contents go to a temporary name in the same folder, and so on the same volume, which a
  // delayed move cannot leave.
  if (::DeleteFileA(path.c_str())) return;
  targets.Add(path);
  path = MakeTempFileName(FolderPart(path));
  sources.Add(path);
}

bool WriteWininitRenames(const std::string& windowsDir, const TStringList& sources, const TStringList& targets) {
  TStringList entries;
  // WININIT.INI wants target=source, in short names, as it is processed before long names are
  // available.
  for (int i = 0; i < sources.Count() && i < targets.Count(); ++i)
    entries.Add(GetShortPath(targets[i]) + "=" + GetShortPath(sources[i]));
  return InsertWininitLines(windowsDir, entries);
}

bool ScheduleReplacements(const TStringList& sources, const TStringList& targets) {
  // A temporary file without its target (or the reverse) cannot be scheduled.
  bool ok = sources.Count() == targets.Count();
  // The lines are written before ok is looked at, so the complete pairs are handed over even when
  // the lists differ in length.
  if (!IsWindowsNT()) return WriteWininitRenames(GetWindowsDir(), sources, targets) && ok;
  for (int i = 0; i < sources.Count() && i < targets.Count(); ++i)
    if (!::MoveFileExA(sources[i].c_str(), targets[i].c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT))
      ok = false;
  return ok;
}

void DiscardReplacements(const TStringList& sources) {
  TStringList leftOver;
  for (const std::string& source : sources) {
    ::SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_ARCHIVE);
    // A source that was never written cannot be deleted either, but needs no entry for the
    // restart.
    if (::DeleteFileA(source.c_str()) || !FileExists(source)) continue;
    // Still in use: the system removes it at the restart.
    if (IsWindowsNT())
      ::MoveFileExA(source.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    else
      leftOver.Add("NUL=" + GetShortPath(source));
  }
  if (leftOver.Count() > 0) InsertWininitLines(GetWindowsDir(), leftOver);
}

TRemoval RemoveOrSchedule(const std::string& path, bool folder) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder)
    return TRemoval::Missing;
  ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (folder ? ::RemoveDirectoryA(path.c_str()) : ::DeleteFileA(path.c_str())) return TRemoval::Removed;
  // Asked right after the failed removal, before another call can replace the last error. A folder
  // with contents gets its attributes back and is not scheduled.
  if (folder && ::GetLastError() == ERROR_DIR_NOT_EMPTY) {
    ::SetFileAttributesA(path.c_str(), attributes);
    return TRemoval::Failed;
  }
  return ScheduleRemoval(path, folder) ? TRemoval::Scheduled : TRemoval::Failed;
}

bool ScheduleRemoval(const std::string& path, bool folder) {
  if (IsWindowsNT()) return ::MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
  // Refused before anything is written: WININIT.INI deletes files, not folders.
  if (folder) return false;
  TStringList line;
  line.Add("NUL=" + GetShortPath(path));
  return InsertWininitLines(GetWindowsDir(), line);
}

std::string QuoteArg(const std::string& text) {
  // Empty text gives nothing at all, not even the blank, so an optional argument can be appended
  // without a test.
  if (text.empty()) return std::string();
  if (text.find(' ') != std::string::npos && text[0] != '"') return "\"" + text + "\" ";
  return text + " ";
}

std::string BuildCommandLine(const std::string& program, const std::string& params) {
  if (program.empty()) return params;
  // QuoteArg ends in the blank that separates the program from its parameters.
  return QuoteArg(program) + params;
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
  FILETIME times[3];
  const double given[3] = {creation, lastAccess, lastWrite};
  // Conversion comes before the file is opened, so a date that cannot be converted leaves the file
  // untouched. Entries for 0 stay unfilled and are passed as null below.
  for (int i = 0; i < 3; ++i)
    if (given[i] != 0 && !ToUtcFileTime(given[i], times[i])) return false;
  THandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  return ::SetFileTime(file.Get(), given[0] != 0 ? &times[0] : nullptr, given[1] != 0 ? &times[1] : nullptr,
                       given[2] != 0 ? &times[2] : nullptr) != FALSE;
}

void WriteRawSection(const std::string& fileName, std::string_view sectionName, const TStringList& lines) {
  TStringList all;
  try {
    all = ReadLines(fileName);
  } catch (const EFOpenError& error) {
    if (!IsMissingFile(error)) throw;
  }
  const std::string header = std::string("[").append(sectionName).append("]");
  // Drops the first section with this header, up to the next line that starts with '['. Deleting
  // moves the following lines up, so i stays where it is: with [A], x=1, [B] and section A, two
  // lines go and [B] remains.
  for (int i = 0; i < all.Count(); ++i) {
    if (!SameText(all[i], header)) continue;
    all.Delete(i);
    while (i < all.Count() && (all[i].empty() || all[i][0] != '[')) all.Delete(i);
    break;
  }
  all.Add(header);
  for (const std::string& line : lines) all.Add(line);
  SaveLines(all, fileName);
}

void FlushIniFile(const std::string& fileName) {
  ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, fileName.substr(0, 255).c_str());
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

// Errors are not caught here: InsertWininitLines turns stream errors into false, WriteRawSection
// lets them through.
void SaveLines(const TStringList& lines, const std::string& path) { SaveStringToFile(lines.Text(), path); }

}  // namespace sx
