#include "common/diagnostic_log.h"

#include <utility>

#include "common/text_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/os_file.h"
#include "rtl/stream.h"
#ifdef _WIN32
#include "rtl/wide_text.h"
#endif

namespace sx {

void LogMessage(int32_t code, const char* label, std::string_view text) {
  int32_t& highest = CurrentRun().HighestMessageCode;
  if (code > highest) highest = code;
  AppendLogEntry(code > 0, label, text);
  if (code > 0) throw EAbort();
}

void AppendLogEntry(bool error, const char* label, std::string_view text) {
  const char* caption = error ? "Error" : "Hidden Message";
  std::string& log = CurrentRun().DiagnosticLog;
  if (log.empty()) log = Format("Created on %s", CurrentDateTimeText().c_str());
  log += "\r\n\r\n\r\n";
  log.append(80, '*');
  log += "\r\n";
  // The text as given: its line breaks are made where it is written, and a path that holds a
  // backslash and an n ("C:\new") must stay whole.
  log.append(caption).append(" (").append(label).append("): \r\n\r\n").append(text);
  WriteLogSoFar();
}

namespace {

// The file that the log goes to now: the one the command line named, else in SilentMode the
// default one when it is there (its presence is the switch: it is never created here).
std::string DueLogFile(const TRunState& run) {
  if (!run.DiagnosticLogFile.empty()) return run.DiagnosticLogFile;
  if (!run.SilentMode || run.DefaultLogFile.empty()) return {};
  const TRunState::TLogOutput& out = run.LogOutput;
  if (out.Path == run.DefaultLogFile) return out.Path;
  const int32_t attributes = FileGetAttr(run.DefaultLogFile);
  return attributes == -1 || (attributes & faDirectory) != 0 ? std::string() : run.DefaultLogFile;
}

bool WriteAll(TOsFile& file, const std::string& bytes) {
  return file.Write(bytes.data(), static_cast<int32_t>(bytes.size())) == static_cast<int32_t>(bytes.size());
}

}  // namespace

void WriteLogSoFar() {
  TRunState& run = CurrentRun();
  TRunState::TLogOutput& out = run.LogOutput;
  std::string path = DueLogFile(run);
  if (path.empty() || run.DiagnosticLog.empty()) return;
  if (out.Path != path) {
    out.File.Close();
    out.Path.clear();
    // Read by others while it grows (a deployment tool's agent, an administrator's viewer).
    if (out.File.Open(path, fmOpenReadWrite | fmShareDenyWrite, true) != 0) return;
    out.Path = std::move(path);
    out.Written = 0;
    out.Utf8 = false;
  }
  if (out.Written == run.DiagnosticLog.size()) return;
  const std::string_view fresh = std::string_view(run.DiagnosticLog).substr(out.Written);
  std::string bytes;
#ifdef _WIN32
  // In the ANSI code page, as readers of earlier logs expect, while it can hold every
  // character; once it cannot, the whole file again as UTF-8 with its byte-order mark, which
  // editors and scripts detect.
  if (out.Utf8) {
    bytes = fresh;
  } else if (!ToAnsi(fresh, bytes)) {
    out.Utf8 = true;
    out.Written = 0;
    if (out.File.Seek(0, soFromBeginning) != 0 || !out.File.Truncate()) return;
    bytes.assign("\xEF\xBB\xBF").append(run.DiagnosticLog);
  }
#else
  bytes = fresh;
#endif
  // Straight to the system, which keeps it when the program is killed a moment later.
  if (WriteAll(out.File, bytes)) out.Written = run.DiagnosticLog.size();
}

std::string DiagnosticLogPath(const std::string& programPath) {
  std::string name = programPath.substr(programPath.find_last_of("\\/:") + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return Format("C:\\%s.log", name.c_str());
}

void FinishDiagnosticLog(const std::string& programPath) {
  TRunState& run = CurrentRun();
  if (run.DefaultLogFile.empty()) run.DefaultLogFile = DiagnosticLogPath(programPath);
  try {
    WriteLogSoFar();
  } catch (...) {
  }
  run.LogOutput.File.Close();
  run.LogOutput.Path.clear();
}

}  // namespace sx
