#include "common/diagnostic_log.h"

#include "common/text_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/file_stream.h"
#include "rtl/format.h"
#ifdef _WIN32
#include "rtl/wide_text.h"
#endif

namespace sx {

bool SilentMode = false;
int32_t HighestMessageCode = 0;
std::string DiagnosticLog;
std::string DiagnosticLogFile;

void LogMessage(int32_t code, const char* label, std::string_view text) {
  if (code > HighestMessageCode) HighestMessageCode = code;
  AppendLogEntry(code > 0, label, text);
  if (code > 0) throw EAbort();
}

void AppendLogEntry(bool error, const char* label, std::string_view text) {
  const char* caption = error ? "Error" : "Hidden Message";
  if (DiagnosticLog.empty()) DiagnosticLog = Format("Created on %s", CurrentDateTimeText().c_str());
  DiagnosticLog += "\r\n\r\n\r\n";
  DiagnosticLog.append(80, '*');
  DiagnosticLog += "\r\n";
  // The text as given: its line breaks are made where it is written, and a path that holds a
  // backslash and an n ("C:\new") must stay whole.
  DiagnosticLog.append(caption).append(" (").append(label).append("): \r\n\r\n").append(text);
}

std::string DiagnosticLogPath(const std::string& programPath) {
  std::string name = programPath.substr(programPath.find_last_of("\\/:") + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return "C:\\" + name + ".log";
}

void FinishDiagnosticLog(const std::string& programPath) {
  try {
    // Asked for by name: written whether or not the file was there.
    std::string path = DiagnosticLogFile;
    if (path.empty()) {
      if (!SilentMode || DiagnosticLog.empty()) return;
      path = DiagnosticLogPath(programPath);
      // The file's presence is the switch: the log is never created here.
      const int32_t attributes = FileGetAttr(path);
      if (attributes == -1 || (attributes & faDirectory) != 0) return;
    }
    std::string bytes = DiagnosticLog;
#ifdef _WIN32
    // In the ANSI code page, as readers of earlier logs expect, while it can hold every
    // character; otherwise UTF-8 with its byte-order mark, which editors and scripts detect.
    if (!ToAnsi(DiagnosticLog, bytes)) bytes = "\xEF\xBB\xBF" + DiagnosticLog;
#endif
    TFileStream file(path, fmCreate);
    file.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  } catch (...) {
  }
}

}  // namespace sx
