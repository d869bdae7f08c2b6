// sxpack winget: the three manifest files of a package version (version, installer, default
// locale) that a package manager installs a built setup program from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/commands.h"
#include "tools/manifest.h"
#include "tools/package_file.h"

namespace sx::tools {

// The format version of the files written.
inline constexpr const char* kWingetManifestVersion = "1.10.0";

struct TWingetCommand {
  std::filesystem::path Program;   // the setup program, as built
  std::filesystem::path Manifest;  // the manifest it was built from
  std::string Url;                 // where the package manager downloads the program
  std::filesystem::path Out = ".";
  std::string Identifier;  // set: overrides [winget] package_identifier
};

int RunWinget(const TWingetCommand& command, const TCommonOptions& common);

// The package manager's name for how a setup that ended with Code went ("cancelledByUser"), or
// nullptr for a code that it needs none for (0, success).
const char* ReturnResponseOf(int32_t code);

// Why Text is no package identifier (two to eight parts of 1 to 32 characters, separated by
// dots, without blanks, control characters or \ / : * ? " < > |), or empty.
std::string PackageIdentifierFault(const std::string& text);

struct TWingetManifests {
  std::string Identifier, Version;  // of the package version
  std::string VersionFile, InstallerFile, LocaleFile;
  std::string Locale;
};

// The three files for Program (read as built, with the SHA-256 of its bytes) from the manifest
// it was built from; its texts are read in CodePage where it records none. Raises EBadInput
// naming what is missing or does not fit.
TWingetManifests WingetManifests(const TManifest& manifest, const TPackageFile& program, const std::string& sha256,
                                 const std::string& url, const std::string& identifier, int codePage);

}  // namespace sx::tools
