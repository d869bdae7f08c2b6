// A client DLL for the tests: records every call (hook name and buffer text) to the file named
// by SX_PLUGIN_LOG, and answers as the test asks through the environment:
//   SX_PLUGIN_FALSE=Hook       that hook answers false
//   SX_PLUGIN_FOLDER=path      BeforeGetTargetFolder writes this folder into the buffer
//   SX_PLUGIN_SKIP=text        GetExtractedFileName skips paths that contain the text
//   SX_PLUGIN_RENAME=old|new   GetExtractedFileName replaces old by new in the path
//   SX_PLUGIN_WHERE=file       the DLL writes its own path into this file when it is loaded
//   SX_PLUGIN_WAIT=Hook        the first call of that hook creates SX_PLUGIN_WAIT_FILE and
//                              waits until the test removes it (two minutes at most): the run
//                              stands there while the test changes the machine or kills it
//   SX_PLUGIN_WINDOW=Hook      that hook shows a message box ("Plug-in question") and waits
//                              for an answer, as a plug-in that forgets a silent run does
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hooks/sx_client_hooks.h"

namespace {

std::string Env(const char* name) {
  char value[1024] = {};
  DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

unsigned char Record(const char* hook, char* buffer) {
  const std::string log = Env("SX_PLUGIN_LOG");
  if (!log.empty()) {
    if (FILE* f = std::fopen(log.c_str(), "ab")) {
      std::fprintf(f, "%s|%s\n", hook, buffer);
      std::fclose(f);
    }
  }
  static bool waited = false;
  if (!waited && Env("SX_PLUGIN_WAIT") == hook) {
    waited = true;
    const std::string file = Env("SX_PLUGIN_WAIT_FILE");
    if (FILE* f = std::fopen(file.c_str(), "wb")) std::fclose(f);
    for (int i = 0; i < 2400 && ::GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(50);
  }
  if (Env("SX_PLUGIN_WINDOW") == hook)
    ::MessageBoxA(nullptr, (std::string("Continue after ") + hook + "?").c_str(), "Plug-in question", MB_YESNO);
  return Env("SX_PLUGIN_FALSE") == hook ? 0 : 1;
}

}  // namespace

#define RECORDING_HOOK(name) \
  SX_HOOK(name) { return Record(#name, buffer); }

RECORDING_HOOK(BeforeExecute)
RECORDING_HOOK(AfterExecute)
RECORDING_HOOK(BeforeTerminate)
RECORDING_HOOK(BeforeGetPassword)
RECORDING_HOOK(AfterGetPassword)
RECORDING_HOOK(BeforeAcceptLicense)
RECORDING_HOOK(AfterAcceptLicense)
RECORDING_HOOK(AfterGetTargetFolder)
RECORDING_HOOK(BeforeExtractFiles)
RECORDING_HOOK(AfterExtractFiles)
RECORDING_HOOK(BeforeExecuteCommand)
RECORDING_HOOK(AfterExecuteCommand)
RECORDING_HOOK(BeforeDeleteTempFiles)
RECORDING_HOOK(AfterDeleteTempFiles)

SX_HOOK(BeforeGetTargetFolder) {
  const std::string folder = Env("SX_PLUGIN_FOLDER");
  if (!folder.empty()) std::snprintf(buffer, SX_HOOK_BUFFER_SIZE, "%s", folder.c_str());
  return Record("BeforeGetTargetFolder", buffer);
}

SX_HOOK(GetExtractedFileName) {
  unsigned char answer = Record("GetExtractedFileName", buffer);
  const std::string skip = Env("SX_PLUGIN_SKIP");
  if (!skip.empty() && std::strstr(buffer, skip.c_str())) return 0;
  const std::string rename = Env("SX_PLUGIN_RENAME");
  const size_t bar = rename.find('|');
  if (bar != std::string::npos) {
    std::string path = buffer;
    const size_t at = path.find(rename.substr(0, bar));
    if (at != std::string::npos) {
      path.replace(at, bar, rename.substr(bar + 1));
      std::snprintf(buffer, SX_FILE_NAME_BUFFER_SIZE, "%s", path.c_str());
    }
  }
  return answer;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  const std::string where = reason == DLL_PROCESS_ATTACH ? Env("SX_PLUGIN_WHERE") : std::string();
  if (!where.empty()) {
    char self[MAX_PATH] = {};
    ::GetModuleFileNameA(instance, self, MAX_PATH);
    if (FILE* f = std::fopen(where.c_str(), "wb")) {
      std::fputs(self, f);
      std::fclose(f);
    }
  }
  return TRUE;
}
