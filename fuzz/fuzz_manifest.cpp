// sxpack's manifest reader on arbitrary TOML, in a project folder with a few payload files: it
// either refuses the manifest with EBadInput or gives one from which a package builds (or is
// refused the same way); a package that builds reads back with an intact head, as many entries
// as the manifest has files, and each entry's bytes those of its source.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "pe/pe_image.h"
#include "rtl/stream.h"
#include "tools/manifest.h"
#include "tools/package_builder.h"
#include "tools/package_file.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path RunFolder;

void RemoveRunFolder() {
  std::error_code error;
  fs::remove_all(RunFolder, error);
}

// The run's folder, made once and removed when the run ends: the project (the manifest and the
// payload that the seeds name) in "project", the spool and the package in "out", where no
// source of a manifest can lie.
const fs::path& RunRoot() {
  static const fs::path folder = [] {
    char pattern[] = "/tmp/sx-fuzz-manifest-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    RunFolder = pattern;
    std::atexit(RemoveRunFolder);
    const fs::path project = RunFolder / "project";
    Write(project / "payload/readme.txt", "Read me.\r\n");
    Write(project / "payload/app.dat", std::string(300, 'a') + "tail");
    Write(project / "payload/setup.inf", "[HKEY_CURRENT_USER]\n-(uv)Software\\Sx Fuzz:Version=1.0\n");
    Write(project / "payload/lib/one.dll", "MZ one");
    Write(project / "payload/lib/two.txt", "two");
    Write(project / "LICENSE.txt", "Licence text.\n");
    fs::create_directories(RunFolder / "out");
    return RunFolder;
  }();
  return folder;
}

// What would make a run read outside the project: an absolute path or one that climbs, in any
// kind of string (a slash escaped by its code as well). Such inputs are passed over, so that no
// run walks the machine's whole tree.
bool LeavesProject(std::string_view text) {
  for (const char* part : {"\"/", "'/", "..", "002f", "002F", "\\/"})
    if (text.find(part) != std::string_view::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (LeavesProject(text)) return 0;
  const fs::path project = RunRoot() / "project", out = RunRoot() / "out";
  const fs::path manifestFile = project / "manifest.toml";
  Write(manifestFile, text);
  sx::tools::TManifest manifest;
  try {
    manifest = sx::tools::LoadManifest(manifestFile);
  } catch (const sx::tools::EBadInput&) {
    return 0;
  }
  sx::tools::TBuildOptions options;
  options.Level = 1;
  options.Limits.Threads = 1;
  std::string dll;
  try {
    const sx::tools::TBuiltPackage built = sx::tools::BuildPackage(manifest, options, out);
    dll = sx::pe::MakeResourceOnlyDll({built.Storage()});
  } catch (const sx::tools::EBadInput&) {
    return 0;
  }
  const fs::path packageFile = out / "package.dll";
  Write(packageFile, dll);
  const sx::tools::TPackageFile package(packageFile);
  if (!package.HeadDamage().empty() || package.Header().Files.size() != manifest.Files.size()) std::abort();
  for (size_t i = 0; i < manifest.Files.size(); ++i) {
    sx::TMemoryStream decoded;
    package.Decode(static_cast<int>(i), manifest.Password, decoded);
    const std::string expected = Read(manifest.Files[i].Source);
    if (static_cast<size_t>(decoded.Size()) != expected.size() ||
        std::string_view(static_cast<const char*>(decoded.Memory()), expected.size()) != expected)
      std::abort();
  }
  return 0;
}
