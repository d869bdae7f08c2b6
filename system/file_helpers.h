// File-system and process helpers of the setup, and the replacement of files in use at the
// next restart.
#pragma once

#include <string>

#include "rtl/string_list.h"

namespace sx {

// A file (not a folder) of that name exists.
bool FileExists(const std::string& path);
// The NT family (GetVersionExA reports platform 2 for the extended record).
bool IsWindowsNT();
// Creates the folder and its parents, appending each folder it creates to Created (when
// given), parents first. Drive paths only; false on any failure.
bool ForceFoldersRecorded(const std::string& path, TStringList* created);
void RemoveFolder(const std::string& path);
std::string CombinePath(const std::string& folder, const std::string& name);
// The 8.3 form of an existing path; the path itself when the system cannot shorten it.
std::string GetShortPath(const std::string& path);
// Folder\tmp~NNNNN + Extension that does not exist yet; an empty Folder means the temporary
// folder. A folder of one or two characters raises EAbort.
std::string MakeUniqueName(const std::string& folder, const std::string& extension);
std::string MakeTempFileName(const std::string& folder);
// Deletes an existing Path; when it is in use, Path becomes a fresh temporary name beside it
// and the pair is appended to Sources (temporary name) and Targets (the file in use).
void DeleteOrRedirect(std::string& path, TStringList& sources, TStringList& targets);
// Hands the pairs to the system for the next restart: WININIT.INI on the 9x family,
// delayed moves on the NT family.
void ScheduleReplacements(const TStringList& sources, const TStringList& targets);
// The "[rename]" lines of WININIT.INI (in Windows folder WindowsDir) for these pairs.
void WriteWininitRenames(const std::string& windowsDir, const TStringList& sources, const TStringList& targets);
std::string QuoteArg(const std::string& text);
bool RunProgram(const std::string& program, const std::string& params);
// The program's exit code, or -1 when it cannot be started.
int RunAndWait(const std::string& program, const std::string& params);
// Times are local date-times (days since 1899-12-30); 0 leaves that time unchanged.
bool SetFileTimes(const std::string& path, double creation, double lastAccess, double lastWrite);
void WriteRawSection(const std::string& fileName, const std::string& sectionName, const TStringList& lines);
// Makes the system write its cached copy of an INI file to disk.
void FlushIniFile(const std::string& fileName);
void SaveStringToFile(const std::string& text, const std::string& path);
// Lines of a text file (empty when it cannot be read), and the mirror.
TStringList LoadLines(const std::string& path);
void SaveLines(const TStringList& lines, const std::string& path);

}  // namespace sx
