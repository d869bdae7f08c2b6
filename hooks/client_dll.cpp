/*
 * Binds the exports of a plug-in DLL to a table of function pointers indexed by hook, and calls
 * them on request. Load fills the table; until it succeeds, both call methods answer true, so a
 * setup without a plug-in runs on. The hooks called through CallHook share HookBuffer, which it
 * does not clear between calls, while the per-file hook works on its caller's buffer.
 */
#include "hooks/client_dll.h"

#include "rtl/exceptions.h"
#include "system/safe_library.h"

namespace sx {

namespace {

// Looked up in this order; each lands in the slot of its hook.
const std::pair<const char*, THook> kExports[] = {
    {"BeforeExecute", THook::BeforeExecute},
    {"AfterExecute", THook::AfterExecute},
    {"BeforeTerminate", THook::BeforeTerminate},
    {"BeforeGetPassword", THook::BeforeGetPassword},
    {"AfterGetPassword", THook::AfterGetPassword},
    {"BeforeAcceptLicense", THook::BeforeAcceptLicense},
    {"AfterAcceptLicense", THook::AfterAcceptLicense},
    {"BeforeGetTargetFolder", THook::BeforeGetTargetFolder},
    {"AfterGetTargetFolder", THook::AfterGetTargetFolder},
    {"BeforeExtractFiles", THook::BeforeExtractFiles},
    {"AfterExtractFiles", THook::AfterExtractFiles},
    {"BeforeExecuteCommand", THook::BeforeExecuteCommand},
    {"AfterExecuteCommand", THook::AfterExecuteCommand},
    {"BeforeDeleteTempFiles", THook::BeforeDeleteTempFiles},
    {"AfterDeleteTempFiles", THook::AfterDeleteTempFiles},
    {"GetExtractedFileName", THook::GetExtractedFileName},
};

}  // namespace

TClientDll::~TClientDll() {
  if (Loaded) ::FreeLibrary(Handle);
}

bool TClientDll::Load(const std::string& path) {
  Handle = LoadLibraryFromPath(path);
  Loaded = Handle != nullptr;
  if (!Loaded) return false;
  // The slot comes from the enum, not from the row: BeforeExecute is the first row but goes to
  // slot 1. A new hook needs a row here and room in the sixteen-slot array.
  for (const auto& [name, hook] : kExports)
    hooks_[static_cast<size_t>(hook)] =
        reinterpret_cast<TSxHookFunction>(reinterpret_cast<void*>(::GetProcAddress(Handle, name)));
  return true;
}

bool TClientDll::CallHook(THook hook) {
  TSxHookFunction function = hooks_[static_cast<size_t>(hook)];
  if (!Loaded || function == nullptr) return true;
  if (function(HookBuffer.data()) != 0) return true;
  const char* name = "";
  // Searched only after a refusal. The names are string literals, so the exception can keep the
  // bare pointer.
  for (const auto& [exportName, exportHook] : kExports)
    if (exportHook == hook) name = exportName;
  throw EStoppedByPlugin(name);
}

bool TClientDll::CallGetExtractedFileName(char* buffer) {
  TSxHookFunction function = hooks_[static_cast<size_t>(THook::GetExtractedFileName)];
  if (!Loaded || function == nullptr) return true;
  return function(buffer) != 0;
}

}  // namespace sx
