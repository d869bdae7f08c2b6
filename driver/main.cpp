// Entry point of the setup stub.
#include <windows.h>

#include <cstdlib>
#include <memory>

#include "common/diagnostic_log.h"
#include "common/exit_code.h"
#include "driver/run_state.h"
#include "driver/setup_extractor.h"
#include "rtl/resource_stream.h"
#include "system/path_macros.h"
#include "system/safe_library.h"
#include "ui/interaction.h"

// The library's default terminate handler prints the exception's demangled type name, which
// links the whole demangler into the program. Nothing can reach std::terminate here (main
// catches everything), so a plain abort serves and keeps the stub small.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace {

// The first argument that does not begin with "/"; arguments beginning with "/" are ignored.
std::string FirstModuleArgument() {
  int argc = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::string result;
  for (int i = 1; wide && i < argc; ++i) {
    int n = ::WideCharToMultiByte(CP_ACP, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    if (n > 1) ::WideCharToMultiByte(CP_ACP, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
    if (!arg.empty() && arg[0] == '/') continue;
    result = arg;
    break;
  }
  if (wide) ::LocalFree(wide);
  return result;
}

// Runs the package and tells how it ended. Whatever ends the run early is told to the user (or
// the log) here, unless a step already did, and ends with "Setup aborted.".
sx::TRunOutcome RunSetup(sx::TSXExtractorSL& extractor) {
  using sx::TRunOutcome;
  // Without a package nothing tells whether anyone watches: no window, only the exit code.
  if (!extractor.OpenSource(sx::ModulePath)) return TRunOutcome::Failed;
  if (!::FindResourceA(extractor.SourceModule, "SX_STORAGE", RT_RCDATA)) return TRunOutcome::Failed;
  TRunOutcome outcome = TRunOutcome::Failed;
  try {
    sx::TResourceStream storage(extractor.SourceModule, "SX_STORAGE", RT_RCDATA);
    if (!extractor.ReadStorage(storage)) {
      outcome = TRunOutcome::Failed;
    } else if (!extractor.Welcome()) {
      outcome = TRunOutcome::Cancelled;
    } else {
      // Run ends with its own final notice.
      return extractor.Run() ? TRunOutcome::Completed : extractor.EndReason;
    }
  } catch (const sx::EStoppedByPlugin& stop) {
    // Quietly, as plug-ins expect: they show their own reason.
    sx::Record("Client DLL Code 267", std::string("The setup was stopped by its client DLL in ") + stop.Hook + ".");
    return TRunOutcome::StoppedByPlugin;
  } catch (const sx::EAbort&) {
    // Told already: an error in the log, or a step that showed its own reason.
  } catch (const std::exception& error) {
    try {
      sx::ReportError(sx::kSetupErrorLabel, error.what());
    } catch (const sx::EAbort&) {
    }
  }
  try {
    extractor.ShowFinalNotice(false);
  } catch (...) {
  }
  return outcome;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  sx::RestrictDllSearch();
  sx::TRunOutcome outcome = sx::TRunOutcome::Failed;
  try {
    sx::ModulePath = FirstModuleArgument();
    auto extractor = sx::TSXExtractor::New<sx::TSXExtractorSL>();
    outcome = RunSetup(*extractor);
  } catch (...) {
    // Even the clean-up failed: the outcome stays a failure.
  }
  sx::FinishDiagnosticLog(sx::GetProgramPath());
  return sx::ExitCodeFor(outcome, sx::RebootRequired);
}
