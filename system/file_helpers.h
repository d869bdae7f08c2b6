// File-system and process helpers of the setup, and the replacement of files in use at the
// next restart.
#pragma once

#include <string>
#include <string_view>

#include "rtl/ini_text.h"
#include "rtl/string_list.h"

namespace sx {

// A file (not a folder) of that name exists.
bool FileExists(const std::string& path);
// Why no file system takes Path: a name in it longer than 255 characters, or the whole longer
// than the 32,767 of the system's longest form (in UTF-16 units, as the system counts). Empty
// when it can be written.
std::string PathLengthProblem(const std::string& path);
// Path as a call that knows only the classic limit (MAX_PATH) takes it: itself while shorter,
// else its short 8.3 form when that is; empty when neither fits (the volume keeps no short
// names, or they are too long too).
std::string ClassicPath(const std::string& path);
// Creates the folder and its parents, appending each folder it creates to Created (when
// given), parents first. Drive paths only; false on any failure.
bool ForceFoldersRecorded(const std::string& path, TStringList* created);
void RemoveFolder(const std::string& path);
// Folder\tmp~NNNNN + Extension that does not exist yet; an empty Folder means the temporary
// folder. A folder of one or two characters raises EAbort.
std::string MakeUniqueName(const std::string& folder, std::string_view extension);
// The next such name, not looked up: for a caller that makes the file with a call that fails on
// a name that is taken, and then asks again (a name not there costs some file systems a search
// of the whole folder).
std::string NextUniqueName(const std::string& folder, std::string_view extension);
std::string MakeTempFileName(const std::string& folder);
// Hands the pairs to the system for the next restart (delayed moves). False when any pair
// could not be handed over (every pair is still tried) or the lists differ in length.
bool ScheduleReplacements(const TStringList& sources, const TStringList& targets);
// For replacements that will not be scheduled: deletes each temporary file, and one that
// cannot be deleted now at the next restart.
void DiscardReplacements(const TStringList& sources);
enum class TRemoval { Removed, Missing, Scheduled, Failed };
// Deletes a file (its read-only, hidden and system attributes taken off first); one in use is
// handed to the system for deletion at the next restart. Folder: an empty folder instead; one
// that is not empty fails, one in use is scheduled.
TRemoval RemoveOrSchedule(const std::string& path, bool folder = false);
// Hands the file or folder to the system for deletion at the next restart (a folder only if
// it is empty by then).
bool ScheduleRemoval(const std::string& path, bool folder = false);

// Text followed by one blank, in double quotes when it holds a blank and is not quoted yet:
// one argument, ready for the next to be appended.
std::string QuoteArg(const std::string& text);
// Program (quoted when needed), a blank and Params as they are: Params may hold several
// arguments, so a caller quotes only a single argument that holds blanks.
std::string BuildCommandLine(const std::string& program, const std::string& params);
bool RunProgram(const std::string& program, const std::string& params);
// The program's exit code, or -1 when it cannot be started. Window messages of the thread
// are processed while it runs.
int RunAndWait(const std::string& program, const std::string& params);
// Times are local date-times (days since 1899-12-30); 0 leaves that time unchanged.
bool SetFileTimes(const std::string& path, double creation, double lastAccess, double lastWrite);
// The same for a file open for writing (File: its HANDLE).
bool SetFileTimes(void* file, double creation, double lastAccess, double lastWrite);
// INI files are read and written by the project's own reader (rtl/ini_text.h), which takes
// every path the file functions take: the profile functions take none in the \\?\ form.
// Load: a missing file gives an empty text; false when the file exists but cannot be read (in
// use, no access, a folder). Save: writes the text once it changed; false when it cannot.
bool LoadIniFile(const std::string& path, TIniText& ini);
bool SaveIniFile(const TIniText& ini, const std::string& path);
// Replaces the section of lines that are not name=value pairs, moving it to the end. A file
// that exists but cannot be read raises EFOpenError rather than being overwritten.
void WriteRawSection(const std::string& fileName, std::string_view sectionName, const TStringList& lines);
// Writes an entry by the rules of WritePrivateProfileString (a null key erases the section, a
// null value the entry). A text that the ANSI code page cannot hold turns the file into UTF-16
// with its mark; a file of ANSI texts stays as it is. False when the file cannot be read or
// written.
bool WriteProfileText(const std::string& file, const char* section, const char* key, const char* value);
// The entry's value as GetPrivateProfileString reads it (empty when there is none).
std::string ReadProfileText(const std::string& file, const char* section, const char* key);
// Whether the entry is there (an entry with an empty value is), with its value as
// GetPrivateProfileString gives it.
bool ReadProfileEntry(const std::string& file, const char* section, const char* key, std::string& value);
// Makes the system write its cached copy of an INI file that the profile functions wrote.
void FlushIniFile(const std::string& fileName);
void SaveStringToFile(const std::string& text, const std::string& path);
// Lines of a text file (empty when it cannot be read), and the mirror: its bytes as
// rtl/text_file reads and writes them (ANSI while that holds the text, else UTF-16).
TStringList LoadLines(const std::string& path);
// Lines of a text file; a file that does not exist gives none. False when the file exists
// but cannot be read (in use, no access), which an empty list would hide.
bool LoadExistingLines(const std::string& path, TStringList& lines);
void SaveLines(const TStringList& lines, const std::string& path);

}  // namespace sx
