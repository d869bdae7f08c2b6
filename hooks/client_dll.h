// The package's client DLL: hooks called around the setup's steps and once per file.
#pragma once

#include <windows.h>

#include <array>
#include <string>

#include "hooks/sx_client_hooks.h"
#include "rtl/exceptions.h"

namespace sx {

enum class THook {
  BeforeTerminate,
  BeforeExecute,
  AfterExecute,
  BeforeGetPassword,
  AfterGetPassword,
  BeforeAcceptLicense,
  AfterAcceptLicense,
  BeforeGetTargetFolder,
  AfterGetTargetFolder,
  BeforeExtractFiles,
  AfterExtractFiles,
  BeforeExecuteCommand,
  AfterExecuteCommand,
  BeforeDeleteTempFiles,
  AfterDeleteTempFiles,
  GetExtractedFileName,
};

// A hook answered zero: the setup stops quietly, as plug-ins that show their own reason expect.
class EStoppedByPlugin : public EAbort {
 public:
  explicit EStoppedByPlugin(const char* hook) noexcept : Hook(hook) {}
  const char* Hook;
};

class TClientDll {
 public:
  TClientDll() { HookBuffer.fill(0); }
  TClientDll(const TClientDll&) = delete;
  TClientDll& operator=(const TClientDll&) = delete;
  ~TClientDll();

  // Loads the DLL by its full path and looks up every hook; a missing export is no error.
  bool Load(const std::string& path);
  // True without a call when there is no DLL or no such hook; a false answer raises
  // EStoppedByPlugin.
  bool CallHook(THook hook);
  // The hooks read and write single-byte text of the ANSI code page. These give them Text so
  // and take back what they leave in UTF-8: Text itself where they left its bytes as they were,
  // so that a name that the code page cannot hold still reaches the system whole.
  //
  // CallHook with Text in the shared buffer; what the hook leaves there.
  std::string CallHookWithText(THook hook, const std::string& text);
  // The per-file hook's answer as it stands (true without a DLL or hook); Path becomes the
  // name it leaves.
  bool CallGetExtractedFileName(std::string& path);

  HMODULE Handle = nullptr;
  bool Loaded = false;
  std::array<char, SX_HOOK_BUFFER_SIZE> HookBuffer;

 private:
  std::array<TSxHookFunction, 16> hooks_{};
};

}  // namespace sx
