#include "common/diagnostic_log.h"

#include "common/text_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/file_stream.h"
#include "rtl/format.h"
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
}

std::string DiagnosticLogPath(const std::string& programPath) {
  std::string name = programPath.substr(programPath.find_last_of("\\/:") + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return "C:\\" + name + ".log";
}

void FinishDiagnosticLog(const std::string& programPath) {
  try {
    const TRunState& run = CurrentRun();
    // Asked for by name: written whether or not the file was there.
    std::string path = run.DiagnosticLogFile;
    if (path.empty()) {
      if (!run.SilentMode || run.DiagnosticLog.empty()) return;
      path = DiagnosticLogPath(programPath);
      // The file's presence is the switch: the log is never created here.
      const int32_t attributes = FileGetAttr(path);
      if (attributes == -1 || (attributes & faDirectory) != 0) return;
    }
    std::string bytes = run.DiagnosticLog;
#ifdef _WIN32
    // In the ANSI code page, as readers of earlier logs expect, while it can hold every
    // character; otherwise UTF-8 with its byte-order mark, which editors and scripts detect.
    if (!ToAnsi(run.DiagnosticLog, bytes)) bytes = "\xEF\xBB\xBF" + run.DiagnosticLog;
#endif
    TFileStream file(path, fmCreate);
    file.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  } catch (...) {
  }
}

}  // namespace sx
