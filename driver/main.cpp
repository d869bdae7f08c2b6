// Entry point of the setup stub.
#include <windows.h>

#include <cstdlib>
#include <memory>

#include "common/diagnostic_log.h"
#include "driver/run_state.h"
#include "driver/setup_extractor.h"
#include "rtl/resource_stream.h"
#include "system/path_macros.h"
#include "system/safe_library.h"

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

void RunSetup() {
  sx::ModulePath = FirstModuleArgument();
  auto extractor = sx::TSXExtractor::New<sx::TSXExtractorSL>();
  if (extractor->OpenSource(sx::ModulePath)) {
    sx::TResourceStream storage(extractor->SourceModule, "SX_STORAGE", RT_RCDATA);
    if (extractor->ReadStorage(storage) && extractor->Welcome()) extractor->Run();
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  sx::RestrictDllSearch();
  try {
    RunSetup();
  } catch (...) {
    // Every error, the silent abort included, ends the run without a message.
  }
  return sx::FinishDiagnosticLog(sx::GetProgramPath());
}
