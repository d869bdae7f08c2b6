#include "common/diagnostic_log.h"

#include "common/text_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/file_stream.h"
#include "rtl/format.h"

namespace sx {

bool SilentMode = false;
int32_t HighestMessageCode = 0;
std::string DiagnosticLog;

void LogMessage(int32_t code, const std::string& label, const std::string& text) {
  if (code > HighestMessageCode) HighestMessageCode = code;
  const char* caption = code > 0 ? "Error" : "Hidden Message";
  const std::string separator = "\r\n\r\n\r\n" + std::string(80, '*') + "\r\n";
  if (DiagnosticLog.empty()) DiagnosticLog = Format("Created on %s", CurrentDateTimeText().c_str());
  DiagnosticLog += separator;
  DiagnosticLog += ExpandLineBreaks(Format("%s (%s): \\n\\n%s", caption, label.c_str(), text.c_str()));
  if (code > 0) throw EAbort();
}

std::string DiagnosticLogPath(const std::string& programPath) {
  std::string name = programPath.substr(programPath.find_last_of("\\/:") + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return "C:\\" + name + ".log";
}

int32_t FinishDiagnosticLog(const std::string& programPath) {
  if (!SilentMode) return 0;
  if (!DiagnosticLog.empty()) {
    try {
      const std::string path = DiagnosticLogPath(programPath);
      // The file's presence is the switch: the log is never created here.
      if (FileGetAttr(path) != -1 && (FileGetAttr(path) & faDirectory) == 0) {
        TFileStream file(path, fmCreate);
        file.WriteBuffer(DiagnosticLog.data(), static_cast<int32_t>(DiagnosticLog.size()));
      }
    } catch (...) {
    }
  }
  return HighestMessageCode;
}

}  // namespace sx
