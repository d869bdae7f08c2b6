// What the tool tests share: a project folder that builds packages, and the command line.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pe/pe_image.h"
#include "rtl/stream.h"
#include "tests/storage/package_builder.h"
#include "tests/support/temp_dir.h"
#include "tools/manifest.h"
#include "tools/package_builder.h"
#include "tools/package_file.h"

namespace sx::tools {

namespace fs = std::filesystem;
using test::ReadWholeFile;
using test::TTempDir;
using test::WriteWholeFile;

// A folder with a manifest and its payload files.
struct TProject {
  TTempDir dir;
  // The name is fixed, so a second call replaces the text of the first, and a path kept from it
  // then leads to the new text.
  fs::path Manifest(const std::string& toml) {
    fs::path path = fs::path(dir.Path()) / "manifest.toml";
    WriteWholeFile(path.string(), toml);
    return path;
  }
  void Payload(const std::string& name, const std::string& data) {
    fs::path path = fs::path(dir.Path()) / name;
    fs::create_directories(path.parent_path());
    WriteWholeFile(path.string(), data);
  }
  fs::path Build(const std::string& toml, int level = 12) {
    TBuildOptions options;
    options.Level = level;
    return Build(toml, options);
  }
  // Loads, builds and wraps the storage in a resource-only DLL, with the client DLL as a second
  // resource when there is one. The output is package.dll on each call, so read it before the next
  // Build.
  fs::path Build(const std::string& toml, const TBuildOptions& options) {
    TManifest m = LoadManifest(Manifest(toml));
    TBuiltPackage built = BuildPackage(m, options, dir.Path());
    std::vector<pe::TResource> resources{built.Storage()};
    if (built.ClientDll)
      resources.push_back(
          {pe::TResourceId::Number(pe::kRtRcData), pe::TResourceId::Named("CLIENT_DLL"), 0, 0, *built.ClientDll});
    fs::path out = fs::path(dir.Path()) / "package.dll";
    WriteWholeFile(out.string(), pe::MakeResourceOnlyDll(resources));
    return out;
  }
  std::string Decoded(const TPackageFile& p, int index, const std::string& password = "") {
    TMemoryStream out;
    p.Decode(index, password, out);
    return test::Bytes(out);
  }
};

// The command line as a user sees it: exit codes and what reaches the disk.
class SxpackCli : public ::testing::Test {
 protected:
  // -1 stands for a shell that did not exit normally. The arguments reach the shell unquoted, so a
  // path with a space would fall apart.
  static int Run(const std::string& args) {
    std::string command = std::string(SX_SXPACK_PATH) + " " + args + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The exit code and what the tool printed (both streams).
  static std::pair<int, std::string> Output(const std::string& args, const std::string& program = SX_SXPACK_PATH) {
    // The program text goes to the shell as it is, so a caller can put a variable or an env
    // command before the tool's path.
    std::FILE* pipe = ::popen((program + " " + args + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    // The pipe is read to its end before pclose, since a tool that writes to a closed pipe would
    // be ended by a signal and its exit code lost.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  TProject project;
};

}  // namespace sx::tools
