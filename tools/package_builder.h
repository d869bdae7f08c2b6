// Builds a package from a manifest: the SX_STORAGE bytes and the compressed plug-ins.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tools/manifest.h"

namespace sx::tools {

struct TBuildOptions {
  int Level = 12;         // libdeflate level, 0 (stored) to 12
  unsigned Threads = 0;   // 0: one per core
  // Called as files finish: (files done, files in all).
  std::function<void(size_t, size_t)> Progress;
};

struct TBuiltPackage {
  std::string Storage;                   // SX_STORAGE
  std::optional<std::string> ClientDll;  // CLIENT_DLL: a zlib stream
  std::optional<std::string> Dialogs;    // DIALOGS: a zlib stream
};

// Same manifest and files give the same bytes: nothing of the build machine goes in.
// Refuses (EBadInput) what CheckBuildSettings refuses.
TBuiltPackage BuildPackage(const TManifest& manifest, const TBuildOptions& options);

// The zlib stream (RFC 1950) of Data at Level.
std::string ZlibCompress(const std::string& data, int level);

}  // namespace sx::tools
