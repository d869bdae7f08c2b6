/*
 * Binds the client DLL's exports to hook slots and passes text to and from them through fixed-size
 * buffers. Load fills the slots, and the calls then pick a function by its THook value. Until Load
 * succeeds each call acts as if the hook had agreed, and text comes back unchanged.
 */
#include "hooks/client_dll.h"

#include <cstring>

#include "rtl/exceptions.h"
#include "rtl/wide_text.h"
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

// Text in the ANSI code page in Buffer (at most Size - 1 bytes); the bytes given.
std::string ToBuffer(const std::string& text, char* buffer, size_t size) {
  // Text that is too long is cut: with a size of 260, 300 bytes become 259 and a terminator. The
  // return value is read back from the buffer, so it has the same cut that FromBuffer will see.
  std::string ansi;
  ToAnsi(text, ansi);
  std::memset(buffer, 0, size);
  ansi.copy(buffer, size - 1);
  return std::string(buffer, ::strnlen(buffer, size - 1));
}

// Compares with what was given, not with Text: a name that was cut or converted on the way in
// still returns whole if the hook left it alone.
std::string FromBuffer(const std::string& text, const std::string& given, const char* buffer, size_t size) {
  const std::string left(buffer, ::strnlen(buffer, size - 1));
  return left == given ? text : Utf8FromCodePage(left, CP_ACP);
}

}  // namespace

TClientDll::~TClientDll() {
  if (Loaded) ::FreeLibrary(Handle);
}

bool TClientDll::Load(const std::string& path) {
  Handle = LoadLibraryFromPath(path);
  Loaded = Handle != nullptr;
  if (!Loaded) return false;
  // The table's order is not the enum's: BeforeExecute is looked up first but lands in slot 1. The
  // slot array must have room for the highest THook value, now 15.
  for (const auto& [name, hook] : kExports)
    hooks_[static_cast<size_t>(hook)] =
        reinterpret_cast<TSxHookFunction>(reinterpret_cast<void*>(::GetProcAddress(Handle, name)));
  return true;
}

bool TClientDll::CallHook(THook hook) {
  TSxHookFunction function = hooks_[static_cast<size_t>(hook)];
  if (!Loaded || function == nullptr) return true;
  if (function(HookBuffer.data()) != 0) return true;
  // Slots hold no names, so the table is searched again. Its literals outlive the exception, which
  // keeps only the pointer.
  const char* name = "";
  for (const auto& [exportName, exportHook] : kExports)
    if (exportHook == hook) name = exportName;
  throw EStoppedByPlugin(name);
}

std::string TClientDll::CallHookWithText(THook hook, const std::string& text) {
  // The text must be in place before CallHook, which passes this same buffer to the hook. A
  // refusal throws past the read below.
  const std::string given = ToBuffer(text, HookBuffer.data(), HookBuffer.size());
  CallHook(hook);
  return FromBuffer(text, given, HookBuffer.data(), HookBuffer.size());
}

bool TClientDll::CallGetExtractedFileName(std::string& path) {
  TSxHookFunction function = hooks_[static_cast<size_t>(THook::GetExtractedFileName)];
  if (!Loaded || function == nullptr) return true;
  // A buffer of its own, so the per-file calls leave the contents of HookBuffer as they were.
  char buffer[SX_FILE_NAME_BUFFER_SIZE];
  const std::string given = ToBuffer(path, buffer, sizeof buffer);
  // On a refusal Path keeps its old value, whatever the hook wrote.
  if (function(buffer) == 0) return false;
  path = FromBuffer(path, given, buffer, sizeof buffer);
  return true;
}

}  // namespace sx
