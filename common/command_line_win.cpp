#include <windows.h>

#include "common/command_line.h"
#include "common/diagnostic_log.h"
#include "common/run_state.h"
#include "common/setup_switches.h"
#include "rtl/exceptions.h"
#include "rtl/wide_text.h"

namespace sx {

namespace {

// The severity of an error, as the interaction seam logs one.
constexpr int32_t kError = 8;

}  // namespace

std::string CommandLineText() { return Utf8Of(::GetCommandLineW()); }

std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> args;
  for (TCommandLineWord& word : SplitCommandLine(CommandLineText())) args.push_back(std::move(word.Text));
  return args;
}

void ReportCommandLineError(std::string_view text) {
  CurrentRun().SilentMode = true;
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    std::string line(text);
    line += "\r\n";
    DWORD written = 0;
    ::WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
  LogMessage(kError, kCommandLineLabel, text);
  throw EAbort();  // LogMessage raises it already; this keeps the promise visible to the compiler
}

}  // namespace sx
