// The sub-commands of sxpack. Each returns the process exit code: 0 done, 1 bad input.
#pragma once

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
};

int RunBuild(const TBuildCommand& command, const TCommonOptions& common);
int RunList(const std::filesystem::path& file, const TCommonOptions& common);
int RunInfo(const std::filesystem::path& file, bool json, const TCommonOptions& common);
int RunExtract(const std::filesystem::path& file, const std::filesystem::path& dir, const std::string& password,
               const TCommonOptions& common);
int RunVerify(const std::filesystem::path& file, const std::string& password, const TCommonOptions& common);

// Where an entry goes under DIR: folder macros become plain folder names; absolute paths,
// drive letters and ".." raise EBadInput.
std::filesystem::path ExtractPath(const std::string& folderUtf8, const std::string& nameUtf8);

}  // namespace sx::tools
