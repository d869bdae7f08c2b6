// The sub-commands of sxpack. Each returns the process exit code: 0 done, 1 bad input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sx::tools {

struct TCommonOptions {
  bool Quiet = false;
  bool Verbose = false;
  int CodePage = 1252;  // for showing names read from a package
};

struct TBuildCommand {
  std::filesystem::path Manifest;
  std::filesystem::path Output;
  std::filesystem::path Stub;  // empty: $SXPACK_STUB, then ../win32/sxstub.exe beside the tool
  // Shipped with a package that registers an uninstaller. Empty: $SXPACK_UNINSTALLER, then
  // sxuninst.exe beside the stub (of the same build).
  std::filesystem::path Uninstaller;
  int Level = 12;
  bool ModuleOnly = false;
  std::optional<bool> Silent;  // set: overrides the manifest's [package] silent
  bool Strict = false;         // warnings are errors (as [package] strict = true)
  // Set: the signing command (see tools/signing.h), run in the current folder; overrides the
  // manifest's [sign] command.
  std::optional<std::string> Sign;
  // The compressors' threads (0: one per CPU; beats SXPACK_THREADS and [package] threads) and
  // the most memory the build may take (beside the process's own limits).
  std::optional<unsigned> Threads;
  std::optional<uint64_t> Memory;
};

// The limits that a build with Command and Manifest's threads works within: the threads chosen
// (never more than the CPUs this process may use) and the memory that the process's limits
// leave, less what the rest of the build holds.
struct TManifest;
struct TWorkLimits;
TWorkLimits BuildLimits(const TBuildCommand& command, const TManifest& manifest);

int RunBuild(const TBuildCommand& command, const TCommonOptions& common);
int RunList(const std::filesystem::path& file, const TCommonOptions& common);
int RunInfo(const std::filesystem::path& file, bool json, const TCommonOptions& common);
struct TExtractCommand {
  std::filesystem::path Dir;
  std::string Password;    // UTF-8, as typed
  bool Overwrite = false;  // replace regular files already there
};

// Writes every file under Dir, never outside it: no symbolic link inside Dir is followed or
// replaced, files already there are refused (replaced with Overwrite), and a file that fails
// is removed while the others are written; the message names each file not written.
int RunExtract(const std::filesystem::path& file, const TExtractCommand& command, const TCommonOptions& common);
// Passwords are typed in UTF-8; the package compares them in its code page.
std::string PackagePassword(const std::string& utf8, int codePage);

int RunVerify(const std::filesystem::path& file, const std::string& password, const TCommonOptions& common);

// Where an entry goes under DIR: folder macros become plain folder names; unsafe names,
// absolute paths, drive letters, ".." and device names raise EBadInput.
std::filesystem::path ExtractPath(const std::string& folderUtf8, const std::string& nameUtf8);

}  // namespace sx::tools
