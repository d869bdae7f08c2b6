/*
 * Carries out the build, list, info, extract and verify commands of sxpack, each returning an exit
 * code. A build loads and checks the manifest, picks a stub, prepares and signs the uninstaller,
 * packs the files and writes the output under a temporary name that is renamed last. The other
 * four open a TPackageFile and read its header; info gathers it in one JSON value, printed as such
 * or as text, while extract and verify also decode the entries. Problems travel as EBadInput, and
 * extract and verify collect those of single files, so one bad entry does not hide the next.
 */
#include "tools/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "pe/pe_image.h"
#include "rtl/file_stream.h"
#include "rtl/format.h"
#include "rtl/stream.h"
#include "storage/language_choice.h"
#include "storage/message_table.h"
#include "system/setup_inf_names.h"
#include "tools/checked_decode.h"
#include "tools/codepage.h"
#include "tools/option_bits.h"
#include "tools/output_folder.h"
#include "tools/package_builder.h"
#include "tools/package_checks.h"
#include "tools/package_file.h"
#include "tools/resource_limits.h"
#include "tools/setup_program.h"
#include "tools/signing.h"
#include "tools/stored_name.h"

namespace sx::tools {

namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EBadInput(path.string() + ": cannot be read: " + std::strerror(errno));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The output under a temporary name beside it, renamed into place by Commit: a build that
// fails leaves no half-written file (and the old one, if any, as it was).
// The folder a file is written into: "." for a bare name.
fs::path OutputFolderOf(const fs::path& output) {
  // parent_path is empty for a bare name such as setup.exe, and an empty path is no usable folder.
  return output.parent_path().empty() ? fs::path(".") : output.parent_path();
}

// Owns one temporary file from construction to Commit. The order is: write through Stream, then
// optionally Close and ReplaceWith, then Commit. Stream must not be called after any of those
// three, because they destroy the stream it dereferences. An object that is never committed
// removes its file when it goes, which also serves files needed only during a build.
class TPendingFile {
 public:
  explicit TPendingFile(const fs::path& path) : path_(path) {
    const fs::path folder = OutputFolderOf(path);
    // The temporary file lies in the output's own folder because a rename cannot cross file
    // systems. mkstemp replaces the six X in this string with the name it chose.
    std::string name = (folder / ("." + path.filename().string() + ".sxpack-XXXXXX")).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw EBadInput(path.string() + ": cannot be written: " + std::strerror(errno));
    ::close(fd);
    temp_ = name;
    stream_ = std::make_unique<TFileStream>(temp_, fmCreate);
  }
  ~TPendingFile() {
    // The stream is closed before the name is removed. An empty temp_ means that Commit has moved
    // the file into place and nothing is left to remove.
    stream_.reset();
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  TStream& Stream() { return *stream_; }
  // Ends the writing, without putting the file in its place: the temporary file, which goes
  // with the object, is read where it is.
  fs::path Close() {
    stream_.reset();
    return temp_;
  }
  // The file's content becomes File's (which lies in the same folder, and goes).
  void ReplaceWith(const fs::path& file) {
    stream_.reset();
    // A rename is tried first; where it fails, the content is copied over instead. Either way
    // temp_ still names the file that Commit will move.
    if (std::rename(file.c_str(), temp_.c_str()) != 0) fs::copy_file(file, temp_, fs::copy_options::overwrite_existing);
  }
  // The process's umask can be read only by setting it, so it is set to 0 and put back at once.
  // With a mask of 022 the output gets 0666 & ~022 = 0644. The mode is set before the rename, so
  // the file appears under its final name with the right permissions.
  void Commit() {
    stream_.reset();
    // mkstemp made it private; the output is an ordinary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp_.c_str(), 0666 & ~mask);
    if (std::rename(temp_.c_str(), path_.c_str()) != 0)
      throw EBadInput(path_.string() + ": cannot be written: " + std::strerror(errno));
    // From here on the destructor has no file to remove.
    temp_.clear();
  }

 private:
  fs::path path_;
  std::string temp_;
  std::unique_ptr<TFileStream> stream_;
};

fs::path SelfFolder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path, which StubCandidates takes as "no candidates" and not
  // as the current folder.
  return ec ? fs::path() : self.parent_path();
}

fs::path DefaultUninstaller(const fs::path& stub) {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("SXPACK_UNINSTALLER"); env && *env) return env;
  return stub.parent_path() / "sxuninst.exe";
}

// A package that records its code page says it (65001: UTF-8); an earlier one, and one of 1252,
// is read in the code page given (1252 unless --codepage names another).
int CodePageOf(const TPackageFile& p, const TCommonOptions& common) {
  // A TextCodePage of 0 means that none was recorded, and only then does the option count.
  return p.Header().TextCodePage != 0 ? static_cast<int>(p.Header().TextCodePage) : common.CodePage;
}

std::string FolderOf(const TPackageFile& p, const TFileInfo& entry, int codePage) {
  if (entry.FolderIndex == -1) return "<TargetDir>";  // the macro that names it in the setup INF
  // The index comes from the package, so it is checked before use: with 3 folders, 0 to 2 are
  // valid, -1 was handled above, and anything else is reported as an invalid package.
  if (entry.FolderIndex < 0 || entry.FolderIndex >= p.Header().Folders.Count())
    throw EBadInput(p.File().string() + ": invalid package: " + entry.Name + " names folder " +
                    std::to_string(entry.FolderIndex) + " of " + std::to_string(p.Header().Folders.Count()));
  return ToUtf8(p.Header().Folders[entry.FolderIndex], codePage);
}

// A progress line on a terminal, nothing elsewhere; only for work that takes a while, and
// drawn a few times a second.
class TProgressBar {
 public:
  // The line is redrawn with carriage returns, which would litter a log, so it is drawn only when
  // stderr is a terminal.
  explicit TProgressBar(bool enabled) : enabled_(enabled && ::isatty(STDERR_FILENO)) {}
  ~TProgressBar() { Finish(); }
  // Ends the line, before anything else is printed.
  void Finish() {
    // The line break is printed only if something was drawn. Clearing enabled_ makes a second call
    // harmless, which is needed because the destructor calls Finish again after RunBuild has.
    if (enabled_ && shown_) std::fprintf(stderr, "\n");
    enabled_ = false;
  }
  void Update(const TBuildProgress& p) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    const bool finished = p.FilesDone == p.Files;
    // Nothing is drawn in the first 500 ms, so a quick build shows no bar at all. After that,
    // draws are at least 100 ms apart, except that the finished state is let through; otherwise
    // the bar could stop short of full.
    if (now - start_ < std::chrono::milliseconds(500) || (!finished && now - drawn_ < std::chrono::milliseconds(100)))
      return;
    drawn_ = now;
    const int width = 30;
    // With no bytes to pack the share is taken as 1, which avoids a division by zero.
    const double share = p.Bytes ? static_cast<double>(p.BytesDone) / static_cast<double>(p.Bytes) : 1.0;
    // The cast rounds down: a quarter done gives 30 * 0.25 = 7.5, drawn as 7 marks and 23 spaces.
    const int filled = static_cast<int>(width * share);
    std::fprintf(stderr, "\r[%s%s] %zu/%zu files, %.1f/%.1f MB", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), ' ').c_str(), p.FilesDone, p.Files,
                 static_cast<double>(p.BytesDone) / 1e6, static_cast<double>(p.Bytes) / 1e6);
    std::fflush(stderr);
    shown_ = true;
  }

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  // Starts at the clock's epoch, so the 100 ms gap does not hold back the first draw.
  std::chrono::steady_clock::time_point drawn_;
};

// An entry's name as a terminal may show it.
std::string ShownName(const TFileInfo& entry, int codePage) { return Escaped(ToUtf8(entry.Name, codePage)); }

// Where each entry goes under the output folder, or why it must not be written there.
struct TPlannedFile {
  fs::path Relative;
  // Empty when Relative may be used; otherwise Relative is empty and this text is the reason.
  std::string Problem;
};

// Turns the exceptions of the path and code page checks into a text, so that RunExtract can go
// through all entries and report the problems together.
TPlannedFile Plan(const TPackageFile& p, const TFileInfo& entry, int codePage) {
  try {
    return {ExtractPath(FolderOf(p, entry, codePage), ToUtf8(entry.Name, codePage)), ""};
  } catch (const EBadInput& e) {
    return {fs::path(), e.what()};
  } catch (const ECodePageError& e) {
    return {fs::path(), e.what()};
  }
}

// What makes an entry unsafe to install or extract, whatever folder it is extracted to.
std::string NameProblem(const TPackageFile& p, const TFileInfo& entry, int codePage) {
  // The name is judged before the folder, and the first problem found is returned; an empty string
  // means none. Unlike Plan it builds no output path, so verify can use it without a target
  // folder. A text that cannot be converted, or a folder index out of range, is a problem as well.
  try {
    const std::string name = ToUtf8(entry.Name, codePage);
    if (std::string problem = StoredNameProblem(name); !problem.empty())
      return "the name " + Escaped(name) + " " + problem;
    const std::string folder = FolderOf(p, entry, codePage);
    if (std::string problem = FolderProblem(folder); !problem.empty())
      return "the folder " + Escaped(folder) + " " + problem;
    return "";
  } catch (const EBadInput& e) {
    return e.what();
  } catch (const ECodePageError& e) {
    return e.what();
  }
}

pe::TResource RcData(const std::string& name, std::string data) {
  return {pe::TResourceId::Number(pe::kRtRcData), pe::TResourceId::Named(name), pe::kLangNeutral, 0, std::move(data)};
}

}  // namespace

// Joins folder and name into a relative path that stays below the output folder, or throws
// EBadInput. Folder "docs\.\img" with name "a.txt" gives docs/img/a.txt: both kinds of slash
// separate, and empty and "." components drop out. An empty folder leaves just the name.
fs::path ExtractPath(const std::string& folderUtf8, const std::string& nameUtf8) {
  if (const std::string problem = StoredNameProblem(nameUtf8); !problem.empty())
    throw EBadInput("the name " + Escaped(nameUtf8) + " " + problem);
  fs::path out;
  for (const std::string* part : {&folderUtf8, &nameUtf8}) {
    const std::string& text = *part;
    // A leading separator is refused and not skipped, so an absolute path is not quietly turned
    // into a relative one.
    if (!text.empty() && (text[0] == '\\' || text[0] == '/'))
      throw EBadInput("absolute path refused: " + Escaped(text));
    size_t start = 0;
    // The condition is <= because start moves one past each separator. For "a\" the components are
    // "a" and an empty one at start 2, which equals the size; start then becomes 3 and the loop
    // ends.
    while (start <= text.size()) {
      size_t end = text.find_first_of("\\/", start);
      if (end == std::string::npos) end = text.size();
      const std::string component = text.substr(start, end - start);
      start = end + 1;
      // A macro such as <ProgramFilesDir> or <sh:Programs> becomes a folder of that name.
      const std::string plain = PlainComponent(component);
      // These checks look at plain and not at the stored component, because plain is what gets
      // joined to the path. A check before the conversion would miss a ".." that only appears
      // after it.
      if (plain.empty() || plain == ".") continue;
      if (plain == "..") throw EBadInput("path climbing out of the folder refused: " + Escaped(text));
      if (plain.find(':') != std::string::npos) throw EBadInput("path with a drive letter refused: " + Escaped(text));
      if (const std::string problem = ComponentProblem(plain); !problem.empty())
        throw EBadInput("the folder " + Escaped(text) + " " + problem);
      // Joining with /= would discard what is already there if the right side were absolute; the
      // split at separators leaves none in a component.
      out /= plain;
    }
  }
  return out;
}

std::vector<fs::path> StubCandidates() {
  const fs::path self = SelfFolder();
  // Without the tool's own folder there is nothing to look beside, and FindStub says so in its
  // message.
  if (self.empty()) return {};
  // Installed (cmake --install puts the stub there), then the build tree's win32 preset.
  return {(self / SX_INSTALLED_STUB_DIR / "sxstub.exe").lexically_normal(),
          (self.parent_path() / "win32" / "sxstub.exe").lexically_normal()};
}

fs::path FindStub(const fs::path& given) {
  // A path given on the command line is returned unchecked; if it cannot be read, RunBuild's
  // ReadWhole reports it.
  if (!given.empty()) return given;
  if (const char* env = std::getenv("SXPACK_STUB"); env && *env) {
    std::error_code ec;
    // A variable that names a missing file is an error. Falling back to the usual places would
    // build with another stub than the one asked for.
    if (!fs::exists(env, ec)) throw EBadInput(std::string("$SXPACK_STUB names ") + env + ", which does not exist");
    return env;
  }
  std::string looked;
  for (const fs::path& candidate : StubCandidates()) {
    // The error_code form keeps an inaccessible folder from throwing, so the search goes on to the
    // next candidate.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
    looked += (looked.empty() ? "" : ", ") + candidate.string();
  }
  throw EBadInput("no setup stub found (looked for " +
                  (looked.empty() ? std::string("nothing: the tool's own folder is unknown") : looked) +
                  "): name one with --stub PATH or $SXPACK_STUB; it is sxstub.exe of the win32 build, which "
                  "cmake --install puts where sxpack finds it");
}

// A stub decodes one kind of package: a solid one takes the stub of solid packages, found beside
// the other one where that is the stub named or found.
void SelectStubKind(const TManifest& manifest, std::optional<pe::TPeImage>& stub, fs::path& stubPath) {
  // Nothing is done when stub and manifest agree. The two mismatches differ: a solid package
  // replaces the stub with its neighbour of the other kind, while a manifest that is not solid,
  // given a solid stub, is refused with a hint.
  if (DecodesSolid(*stub) == manifest.Solid) return;
  if (!manifest.Solid)
    throw EBadInput(stubPath.string() +
                    ": is the stub of solid packages, which does not decode this manifest's files (compression = "
                    "\"file\"): name sxstub.exe of the win32 build with --stub");
  const fs::path solid = stubPath.parent_path() / kSolidStubName;
  std::error_code ec;
  if (!fs::is_regular_file(solid, ec))
    throw EBadInput(std::string("a package with compression = \"solid\" takes the stub of solid packages, ") +
                    kSolidStubName + " of the win32 build, which is not beside " + stubPath.string() +
                    ": name it with --stub");
  try {
    // Replaces the image the caller holds. The new one has passed no check yet, so CheckSetupStub
    // and the test for its kind are repeated below.
    stub.emplace(ReadWhole(solid));
  } catch (const pe::EPeFormatError& e) {
    throw EBadInput(solid.string() + ": is not a setup stub: " + e.Message());
  }
  CheckSetupStub(*stub, solid);
  if (!DecodesSolid(*stub)) throw EBadInput(solid.string() + ": is not the stub of solid packages");
  // Updated along with the image, so that later messages name the stub really used and the
  // uninstaller is looked for beside it.
  stubPath = solid;
}

TWorkLimits BuildLimits(const TBuildCommand& command, const TManifest& manifest) {
  TWorkLimits limits;
  limits.Threads = ChooseThreads(command.Threads, std::getenv("SXPACK_THREADS"), manifest.Threads, AvailableCpus());
  // Without any limit in force, Memory keeps its default and the threads are the only bound.
  if (const std::optional<TMemoryLimit> left = RemainingMemory(ProcessMemoryLimits(command.Memory))) {
    // The rest of the build: the file table, the spool's buffers, the plug-ins' streams.
    constexpr uint64_t kBesideEncoders = 32u << 20;
    // The result is kept at 1 or more, because RunBuild reads 0 as "no bound". With 100 MiB left
    // the encoders get 68 MiB; with 20 MiB left they get 1 byte and not a wrapped-around huge
    // number.
    limits.Memory = left->Bytes > kBesideEncoders ? left->Bytes - kBesideEncoders : 1;
    limits.MemorySource = left->Source;
  }
  return limits;
}

int RunBuild(const TBuildCommand& command, const TCommonOptions& common) {
  TManifest manifest = LoadManifest(command.Manifest);
  // The option is optional, so an explicit "not silent" overrides the manifest too, and an absent
  // one leaves it alone.
  if (command.Silent) manifest.Silent = *command.Silent;
  // Before anything is built, and on every build: an author sees them while it is cheap.
  const std::vector<std::string> warnings = CheckPackage(manifest);
  for (const std::string& warning : warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  // The warnings were printed above in any case; strictness from either the command line or the
  // manifest then stops the build before a file is written.
  if (!warnings.empty() && (command.Strict || manifest.Strict))
    throw EBadInput(std::to_string(warnings.size()) + (warnings.size() == 1 ? " warning" : " warnings") +
                    " (above), which " + (command.Strict ? "--strict" : "[package] strict = true") +
                    " makes errors: nothing was built");
  std::optional<pe::TPeImage> stub;
  fs::path stubPath;
  // A module has no program in front, so stub stays empty. It is dereferenced later only in the
  // branch for setup programs, which the same flag guards.
  if (!command.ModuleOnly) {
    stubPath = FindStub(command.Stub);
    try {
      stub.emplace(ReadWhole(stubPath));
    } catch (const pe::EPeFormatError& e) {
      throw EBadInput(stubPath.string() + ": is not a setup stub: " + e.Message());
    }
    CheckSetupStub(*stub, stubPath);
    SelectStubKind(manifest, stub, stubPath);
  }
  fs::path uninstaller = command.Uninstaller;
  // The default uninstaller is looked up only when the product registers itself and ships one. A
  // path given on the command line is kept whatever the manifest says.
  if (uninstaller.empty() && manifest.RegisterUninstall && manifest.ShipUninstaller) {
    // A module has no stub of its own: its uninstaller comes from beside the stub it would take.
    fs::path besideStub = stubPath;
    if (besideStub.empty()) {
      try {
        besideStub = FindStub(command.Stub);
      } catch (const EBadInput&) {
        // A module can be built without any stub installed, so a failed search is no error here;
        // the build tree's place is assumed instead. Whether a file is really there is tested
        // before it is opened below.
        besideStub = SelfFolder().parent_path() / "win32" / "sxstub.exe";
      }
    }
    uninstaller = DefaultUninstaller(besideStub);
  }
  // A per-user product's uninstaller runs as its user: its copy asks for no elevation.
  std::optional<TPendingFile> userUninstaller;
  if (IsPerUser(manifest) && manifest.RegisterUninstall && manifest.ShipUninstaller &&
      fs::is_regular_file(uninstaller)) {
    // The holder is declared outside this block because the packing further down reads the file by
    // its path; inside, it would be deleted at the closing brace. It is not committed, so the copy
    // vanishes when the build ends, whether it succeeds or fails.
    userUninstaller.emplace(OutputFolderOf(command.Output) / UninstallerName());
    try {
      WriteAsInvoker(pe::TPeImage(ReadWhole(uninstaller)), uninstaller, userUninstaller->Stream());
    } catch (const pe::EPeFormatError& e) {
      throw EBadInput(uninstaller.string() + ": is no uninstaller: " + e.Message());
    }
    // Close comes before the path is used, so that all that was written is in the file when the
    // signer or the packer reads it.
    uninstaller = userUninstaller->Close();
  }
  // The author's signature on both programs: on the uninstaller as it is packed (after its
  // execution level is set, which a signature would not survive), on the setup program once
  // it is whole.
  std::optional<TSigner> signer;
  // command.Sign has three states: a text is the command to use, an empty text turns signing off
  // even if the manifest names a command, and an absent one leaves it to the manifest. The folder
  // handed over differs as well: the current one for the option, the manifest's own for its
  // sign.command.
  if (command.Sign && !command.Sign->empty())
    signer.emplace(*command.Sign, "--sign", fs::current_path(), OutputFolderOf(command.Output));
  else if (!command.Sign && !manifest.SignCommand.empty())
    signer.emplace(manifest.SignCommand, manifest.Where("sign.command") + "sign.command",
                   fs::absolute(command.Manifest).parent_path(), OutputFolderOf(command.Output));
  if (signer && manifest.RegisterUninstall && manifest.ShipUninstaller && fs::is_regular_file(uninstaller))
    uninstaller = signer->Sign(uninstaller, "the uninstaller");
  // Takes the path that the steps above ended with: the file as found, its copy without elevation,
  // or the signed one. It must therefore follow them and come before BuildPackage, which reads the
  // manifest.
  AddUninstaller(manifest, uninstaller);
  TProgressBar bar(!common.Quiet);
  TBuildOptions options;
  options.Level = command.Level;
  options.Limits = BuildLimits(command, manifest);
  if (common.Verbose)
    std::printf("compressor threads: at most %u; memory: %s\n", options.Limits.Threads,
                options.Limits.Memory
                    ? (MemoryText(options.Limits.Memory) + ", which " + options.Limits.MemorySource + " leaves").c_str()
                    : "no bound");
  // The callback holds a reference to bar, which lives until the end of the function and so
  // outlasts the packing.
  options.Progress = [&](const TBuildProgress& progress) { bar.Update(progress); };
  const fs::path folder = OutputFolderOf(command.Output);
  TBuiltPackage package = BuildPackage(manifest, options, folder);
  // Ends the progress line now, so that messages from the steps below do not start in the middle
  // of it.
  bar.Finish();

  std::vector<pe::TResource> resources{package.Storage()};
  // The client library and the dialogs are optional, and each becomes a resource only when the
  // package has one.
  if (package.ClientDll) resources.push_back(RcData("CLIENT_DLL", *package.ClientDll));
  if (package.Dialogs) resources.push_back(RcData("DIALOGS", *package.Dialogs));
  // Created only after the packing has succeeded, so a failure there leaves nothing of the output
  // to clean up.
  TPendingFile output(command.Output);
  try {
    if (command.ModuleOnly)
      pe::WriteResourceOnlyDll(resources, output.Stream());
    else
      WriteSetupProgram(*stub, manifest, resources, output.Stream());
  } catch (const pe::EPeFormatError& e) {
    // A format error is blamed on the stub, which is the image being read, or on the output when a
    // module is written without one. A write error is the output's in both cases.
    throw EBadInput((command.ModuleOnly ? command.Output : stubPath).string() + ": " + e.Message());
  } catch (const EWriteError&) {
    throw EBadInput(command.Output.string() + ": cannot be written: " + std::strerror(errno));
  }
  // The size has to be asked before Close, which destroys the stream.
  int64_t imageSize = output.Stream().Size();
  if (signer) {
    output.ReplaceWith(signer->Sign(output.Close(), command.ModuleOnly ? "the module" : "the setup program"));
    // Signing changes the length, so the size is read again, from the file itself.
    imageSize = static_cast<int64_t>(fs::file_size(output.Close()));
  }
  // The last step that can fail for the output: until here, a file of that name from an earlier
  // build is untouched.
  output.Commit();
  if (common.Verbose)
    for (const TManifestFile& f : manifest.Files) std::printf("%s <- %s\n", f.Name.c_str(), f.Source.string().c_str());
  if (!common.Quiet)
    std::printf("%s: %zu files, package %llu bytes, %s %lld bytes\n", command.Output.string().c_str(),
                manifest.Files.size(), static_cast<unsigned long long>(package.StorageSize()),
                command.ModuleOnly ? "module" : "setup program", static_cast<long long>(imageSize));
  return 0;
}

int RunList(const fs::path& file, const TCommonOptions& common) {
  // Works from the file table alone and decodes nothing, so an encrypted package can be listed
  // without its password.
  TPackageFile p(file);
  std::printf("%-32s %-36s %12s %12s %s\n", "name", "folder", "size", "stored", "compressed");
  for (size_t i = 0; i < p.Header().Files.size(); ++i) {
    const TFileInfo& e = *p.Header().Files[i];
    std::printf("%-32s %-36s %12lld %12d %s\n", ShownName(e, CodePageOf(p, common)).c_str(),
                Escaped(FolderOf(p, e, CodePageOf(p, common))).c_str(), static_cast<long long>(RecordedSize(e)),
                e.StoredSize, e.Compressed ? "yes" : "no");
  }
  return 0;
}

namespace {

nlohmann::ordered_json SignedOrNull(std::optional<bool> isSigned) {
  // Keeps three answers apart: true, false, and null where it cannot be told.
  return isSigned ? nlohmann::ordered_json(*isSigned) : nlohmann::ordered_json(nullptr);
}

// Whether the uninstaller that the package ships carries a signature; null when it ships none,
// or when it is encrypted (info has no password).
nlohmann::ordered_json UninstallerSigned(const TPackageFile& p) {
  const TSXHeaderSL& h = p.Header();
  // Decoding needs the password here, so the answer is unknown and not "unsigned".
  if (p.Encrypted()) return nullptr;
  for (size_t i = 0; i < h.Files.size(); ++i) {
    const TFileInfo& e = *h.Files[i];
    // The name alone is not enough, since a product may have a file of that name elsewhere. The
    // folder must also be one of the three that uninstallers go to, and its index is checked
    // before it is used.
    if (e.Name != UninstallerName() || e.FolderIndex < 0 || e.FolderIndex >= h.Folders.Count()) continue;
    const std::string& folder = h.Folders[e.FolderIndex];
    if (folder != kMachineUninstallerFolder && folder != kMachineUninstallerFolder64 &&
        folder != kUserUninstallerFolder)
      continue;
    TMemoryStream program;
    try {
      p.Decode(static_cast<int>(i), "", program);
    } catch (const EBadInput&) {
      // A damaged uninstaller makes the answer unknown; info still shows everything else, and
      // verify is what reports the damage.
      return nullptr;
    }
    return SignedOrNull(
        IsSigned(std::string_view(static_cast<const char*>(program.Memory()), static_cast<size_t>(program.Size()))));
  }
  return nullptr;
}

// "0x0407".
std::string hex4(uint16_t id) {
  // "0x", four digits and the closing zero take 7 of the 8 characters.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", id);
  return text;
}

// What info tells, under the manifest's key names.
nlohmann::ordered_json InfoOf(const TPackageFile& p, const fs::path& file, int cp) {
  const TSXHeaderSL& h = p.Header();
  auto text = [&](const std::string& s) { return ToUtf8(s, cp); };
  auto strings = [&](const TStringList& list) {
    nlohmann::json a = nlohmann::json::array();
    for (const std::string& s : list) a.push_back(text(s));
    return a;
  };
  // A package may hold fewer messages than are asked for; a missing one reads as an empty string.
  auto message = [&](int i) { return i < p.Messages().Count() ? text(p.Messages()[i]) : std::string(); };
  // Named as in the manifest, so that what info shows can be looked up there.
  using TJson = nlohmann::ordered_json;
  // Solid: the LZMA blocks that its files are stored in.
  const size_t blocks = static_cast<size_t>(
      std::count_if(h.Files.begin(), h.Files.end(), [](const auto& e) { return e->Compressed == kSolidFirst; }));
  // The JSON type keeps the order of insertion, so the order of the assignments below is the order
  // in which keys are shown.
  TJson j;
  j["file"] = file.string();
  j["kind"] = p.IsModule() ? "module" : "setup program";
  // Who it installs for: the machine (its registration under HKLM) or the user who runs it.
  j["scope"] = (h.Options2 & so2PerUser) ? "user" : "machine";
  j["storage_size"] = p.StorageSize();
  // The registration's further values, as the package records them.
  auto recorded = [&](const char* name) -> nlohmann::ordered_json {
    const std::string prefix = name + std::string("=");
    // A record is one type letter, the name, "=" and the data: in "dVersionMajor=2" the name is
    // compared from position 1, and the "=" in the prefix keeps a longer name from matching. A
    // leading d gives the number 2, any other letter gives text; no matching record gives null.
    for (const std::string& value : h.RegistrationValues)
      if (value.compare(1, prefix.size(), prefix) == 0) {
        const std::string data = value.substr(1 + prefix.size());
        if (value[0] == 'd') return std::strtoul(data.c_str(), nullptr, 10);
        return text(data);
      }
    return nullptr;
  };
  j["package"] = {{"setup_name", message(0)},
                  {"product_name", message(1)},
                  {"silent", SwitchOf(h, &TManifest::Silent)},
                  {"final_message", SwitchOf(h, &TManifest::FinalMessage)},
                  {"password", (h.Options1 & soPassword) != 0},
                  {"version", text(h.DisplayVersion)},
                  {"publisher", text(h.Publisher)},
                  // null: none, so the registration's key is the product's name.
                  {"product_code", h.ProductCode.empty() ? TJson(nullptr) : TJson(h.ProductCode)},
                  // null: not given, so not registered.
                  {"url", recorded("URLInfoAbout")},
                  {"help_url", recorded("HelpLink")},
                  {"contact", recorded("Contact")},
                  {"comments", recorded("Comments")},
                  // From the version: the registration's VersionMajor and VersionMinor.
                  {"version_major", recorded("VersionMajor")},
                  {"version_minor", recorded("VersionMinor")},
                  {"architecture", (h.Options2 & so2Win64) ? "x64" : "x86"},
                  // 65001 where the package says that its texts are UTF-8; else the one read in.
                  {"codepage", cp},
                  {"compression", blocks ? "solid" : "file"}};
  // Present only for solid packages. Each block has one entry marked kSolidFirst, so counting
  // those entries counts the blocks.
  if (blocks) j["package"]["solid_blocks"] = blocks;
  j["target"] = {{"ask_folder", SwitchOf(h, &TManifest::AskFolder)},
                 {"default_folder", text(h.DefaultFolder)},
                 {"numbered_folder", SwitchOf(h, &TManifest::NumberedFolder)}};
  j["command"] = {{"path", text(h.Command)},
                  {"params", text(h.CommandParams)},
                  {"run", SwitchOf(h, &TManifest::RunCommand)},
                  {"wait", SwitchOf(h, &TManifest::WaitForCommand)}};
  // A negative index means that there is no setup INF; one beyond the table is treated the same
  // way, so the lookup below stays in range.
  const bool setupInf = h.SetupInfIndex >= 0 && static_cast<size_t>(h.SetupInfIndex) < h.Files.size();
  j["setup"] = {{"setup_inf", setupInf ? text(h.Files[static_cast<size_t>(h.SetupInfIndex)]->Name) : std::string()},
                {"temp_folder", h.TempFolderIndex},
                {"delete_temp_folder", SwitchOf(h, &TManifest::DeleteTempFolder)},
                // null: the key was absent (the program asks for elevation, the setup checks nothing).
                {"require_admin", (h.Options2 & so2PerUser) ? TJson(false)
                                  : h.RequireAdmin          ? TJson(true)
                                                            : TJson(nullptr)},
                {"allow_system", h.AllowSystem},
                {"allow_downgrade", h.AllowDowngrade},
                {"ask_all_users", h.AskAllUsers != 0},
                {"component_folder", h.ComponentFolderIndex},
                {"delete_components", h.DeleteComponents != 0},
                {"file_stamp", h.StampFiles ? TJson(FormatPackageDateTime(h.FileStamp)) : TJson(nullptr)},
                {"keep_copy_path", h.KeepSetupCopy ? text(h.SetupCopyPath) : std::string()},
                {"keep_copy_key", h.KeepSetupCopy ? text(h.SetupCopyKey) : std::string()},
                {"aux_strings_1", strings(h.AuxStrings1)},
                {"aux_strings_2", strings(h.AuxStrings2)}};
  j["uninstall"] = {{"register", SwitchOf(h, &TManifest::RegisterUninstall)},
                    {"data_folder", text(h.UninstallDataFolder)},
                    {"icon", text(h.UninstallIcon)},
                    {"after_command", text(h.AfterUninstallCmd)},
                    {"after_params", text(h.AfterUninstallParams)},
                    {"previous_versions", strings(h.PreviousVersions)}};
  j["plugins"] = {{"client_dll", p.HasClientDll()}, {"dialog_library", p.HasDialogs()}};
  if (h.Tasks.Count() > 0) {
    TJson tasks = TJson::object();
    for (int i = 0; i < h.Tasks.Count(); ++i) {
      const std::string& task = h.Tasks[i];
      const size_t cut = task.find('=');
      // A task record is name, "=", a sign and the text: in "desktop=+Icon" the cut is at 7, the
      // "+" at 8 makes it a default, and the text starts at 9. A record without "=" or with
      // nothing after it is skipped, which also keeps both positions inside the string.
      if (cut == std::string::npos || cut + 1 >= task.size()) continue;
      tasks[task.substr(0, cut)] = {{"text", text(task.substr(cut + 2))}, {"default", task[cut + 1] == '+'}};
    }
    j["tasks"] = tasks;
  }
  TJson folders = TJson::array();
  // The mask has 32 bits, one for each of the first folders. The test i < 32 comes first because a
  // shift by 32 or more is undefined in C++; later folders are reported as false.
  for (int i = 0; i < h.Folders.Count(); ++i)
    folders.push_back({{"path", text(h.Folders[i])}, {"uninstall", i < 32 && (h.UninstallFolderMask >> i & 1) != 0}});
  j["folders"] = folders;
  auto hex = [](uint32_t value) { return Format("0x%08X", value); };
  TJson files = TJson::array();
  // The index is needed besides the entry, because the data offsets are a separate list in the
  // same order.
  for (size_t i = 0; i < h.Files.size(); ++i) {
    const TFileInfo& e = *h.Files[i];
    files.push_back({{"name", text(e.Name)},
                     {"folder", e.FolderIndex},
                     {"compress", e.Compressed != 0},
                     {"shared", e.Shared},
                     {"x86", e.BranchConverted},
                     {"original_size", e.OriginalSize},
                     {"plain_size", e.PlainSize},
                     {"stored_size", e.StoredSize},
                     {"stored_crc", (h.Options2 & so2StoredChecks) ? TJson(hex(e.StoredCrc)) : TJson(nullptr)},
                     {"data_offset", p.DataOffsets()[i]}});
  }
  j["files"] = files;
  TJson messages;
  for (int i = 0; i < p.Messages().Count(); ++i) messages[std::to_string(i)] = message(i);
  j["messages"] = messages;
  // The package's languages, the message table's first; each further one's table beside.
  TJson languages = TJson::array();
  TJson tables = TJson::object();
  for (int k = 0; k < h.Languages.Count(); ++k) {
    const std::string& record = h.Languages[k];
    const std::string tag(LanguageTagOf(record));
    languages.push_back(tag);
    // The first language's texts are the message table shown under "messages", so only its tag is
    // listed.
    if (k == 0) continue;
    TStringList texts;
    texts.SetText(LanguageTableOf(record));
    TJson own = TJson::object();
    // Empty texts are left out but the numbers stay: "A", "", "C" gives the keys "0" and "2", so a
    // key can still be matched with the same number in the main table.
    for (int i = 0; i < texts.Count(); ++i)
      if (!texts[i].empty()) own[std::to_string(i)] = texts[i];
    tables[tag] = {{"lcid", hex4(LanguageIdOf(record))}, {"messages", own}};
  }
  j["package"]["languages"] = languages;
  if (h.Languages.Count() > 0) {
    TJson ids = TJson::array();
    // Runs over all languages, the first included, so the ids line up with the tags listed above.
    for (const std::string& record : h.Languages) ids.push_back(hex4(LanguageIdOf(record)));
    j["package"]["language_ids"] = ids;
  }
  j["languages"] = tables;
  // What the format stores beyond the manifest's keys.
  j["header"] = {{"options1", h.Options1},
                 {"options2", h.Options2},
                 {"password_check_length", h.PasswordCheckLength},
                 {"product_info", (h.Options2 & so2ProductInfo) != 0},
                 {"storage_offset", p.StorageOffset()},
                 {"head_size", p.HeadSize()},
                 // null: a package of an earlier version, which records no check of its head.
                 {"head_check", h.HasHeadCheck ? TJson(hex(h.HeadCheck)) : TJson(nullptr)},
                 {"head_crc", hex(p.HeadCrc())},
                 {"head_check_holds", h.HasHeadCheck ? TJson(p.HeadDamage().empty()) : TJson(nullptr)}};
  // Execution level, icons and version belong to a program; a module gets no "identity" key, and
  // PrintInfo passes over the missing section.
  if (!p.IsModule()) {
    const TProgramIdentity& id = p.Identity();
    TJson identity;
    identity["execution_level"] = id.ExecutionLevel;
    identity["icon_sizes"] = id.IconSizes;
    // The version resource is optional, and its key is missing from the output when the program
    // has none.
    if (id.Version) {
      auto dotted = [](const std::array<uint16_t, 4>& v) {
        return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
               std::to_string(v[3]);
      };
      TJson version;
      version["file_version"] = dotted(id.Version->FileVersion);
      version["product_version"] = dotted(id.Version->ProductVersion);
      for (const auto& [key, value] : id.Version->Strings) version[key] = value;
      identity["version_resource"] = version;
    }
    j["identity"] = identity;
  }
  j["signature"] = {{"program", SignedOrNull(IsSignedFile(file))}, {"uninstaller", UninstallerSigned(p)}};

  return j;
}

// The same as text, in the manifest's layout.
void PrintInfo(const nlohmann::ordered_json& j, const TPackageFile& p, const fs::path& file) {
  // Prints from the JSON value and not from the package where it can, so that the two forms of
  // info agree. The files are only counted here.
  const TSXHeaderSL& h = p.Header();
  std::printf("%s: %s, package of %zu bytes, %zu files (sxpack list shows them)\n", file.string().c_str(),
              j["kind"].get<std::string>().c_str(), p.StorageSize(), h.Files.size());
  std::printf("scope = %s\n", j["scope"].dump().c_str());
  for (const char* section :
       {"package", "target", "command", "setup", "uninstall", "plugins", "tasks", "header", "identity", "signature"}) {
    // "tasks" and "identity" exist only for some packages; indexing a missing key of a const value
    // would be an error.
    if (!j.contains(section)) continue;
    std::printf("[%s]\n", section);
    for (auto& [key, value] : j[section].items()) {
      // One level of nesting is flattened into dotted names, such as desktop.text and
      // desktop.default for a task. Anything deeper is printed as JSON on one line.
      if (value.is_object()) {
        for (auto& [inner, v] : value.items())
          std::printf("%s.%s = %s\n", key.c_str(), inner.c_str(), v.dump().c_str());
        continue;
      }
      std::printf("%s = %s\n", key.c_str(), value.dump().c_str());
    }
  }
  for (const auto& folder : j["folders"])
    std::printf("[[folders]]\npath = %s\nuninstall = %s\n", folder["path"].dump().c_str(),
                folder["uninstall"].dump().c_str());
  std::printf("[messages]\n");
  for (auto& [key, value] : j["messages"].items()) std::printf("\"%s\" = %s\n", key.c_str(), value.dump().c_str());
  // The further languages are not in the list of sections above, since each becomes a table of its
  // own.
  for (auto& [tag, table] : j["languages"].items()) {
    std::printf("[messages.%s]\n", tag.c_str());
    for (auto& [key, value] : table["messages"].items())
      std::printf("\"%s\" = %s\n", key.c_str(), value.dump().c_str());
  }
}

}  // namespace

int RunInfo(const fs::path& file, bool json, const TCommonOptions& common) {
  // No password is asked for: the header is enough for all but the uninstaller's signature, which
  // is null for an encrypted package.
  TPackageFile p(file);
  const nlohmann::ordered_json j = InfoOf(p, file, CodePageOf(p, common));
  if (json)
    std::printf("%s\n", j.dump(2).c_str());
  else
    PrintInfo(j, p, file);
  return 0;
}

// The password is compared as bytes of the package's code page, so it has to be converted first:
// "é" is C3 A9 in UTF-8 but E9 in code page 1252.
std::string PackagePassword(const std::string& utf8, int codePage) {
  try {
    return FromUtf8(utf8, codePage);
  } catch (const ECodePageError&) {
    // The original exception is replaced because its message quotes the text that failed, which
    // here is the password.
    throw EBadInput("the password is not UTF-8 text that code page " + std::to_string(codePage) +
                    " can hold, so no package in that code page has it (--codepage names another)");
  }
}

int RunExtract(const fs::path& file, const TExtractCommand& command, const TCommonOptions& common) {
  TPackageFile p(file);
  // For a package that is not encrypted the given password is ignored, so it cannot fail the
  // conversion either.
  const std::string password = p.Encrypted() ? PackagePassword(command.Password, CodePageOf(p, common)) : std::string();
  // Checked before the output folder is touched, so a wrong password writes nothing.
  p.CheckPassword(password);
  std::error_code ec;
  if (fs::exists(command.Dir, ec) && !fs::is_directory(command.Dir, ec))
    throw EBadInput(command.Dir.string() + ": is not a folder to extract into");
  const TOutputFolder output(command.Dir);
  // Every path is checked before anything is written, and every problem is told at once.
  std::vector<fs::path> targets;
  std::vector<std::string> problems;
  // Maps each planned path to the name of the entry that claimed it first. Two stored paths can
  // differ and still meet, as "docs\a.txt" and "docs/a.txt" do, and the second would overwrite the
  // first.
  std::map<fs::path, std::string> taken;
  for (const auto& entry : p.Header().Files) {
    const std::string shown = ShownName(*entry, CodePageOf(p, common));
    TPlannedFile plan = Plan(p, *entry, CodePageOf(p, common));
    if (plan.Problem.empty()) {
      // emplace leaves an existing element as it is, so on a clash it->second is the earlier
      // entry's name for the message.
      if (auto [it, fresh] = taken.emplace(plan.Relative, shown); !fresh)
        plan.Problem = "goes to the same place as " + it->second + ": " + (command.Dir / plan.Relative).string();
      else
        plan.Problem = output.Obstacle(plan.Relative, command.Overwrite);
    }
    if (!plan.Problem.empty()) problems.push_back(shown + ": " + plan.Problem);
    // Pushed for refused entries as well, which keeps targets[i] in step with entry i in the loop
    // that writes.
    targets.push_back(plan.Relative);
  }
  if (!problems.empty()) {
    for (const std::string& problem : problems)
      std::fprintf(stderr, "sxpack: %s: %s\n", file.string().c_str(), problem.c_str());
    throw EBadInput(file.string() + ": nothing was extracted: " + std::to_string(problems.size()) + " of " +
                    std::to_string(targets.size()) + " files cannot be written safely (above)");
  }
  // A stamped package installs every file with its stamp: extracted files get it too.
  const std::optional<int64_t> stamp =
      p.Header().StampFiles ? PackageDateTimeToUnix(p.Header().FileStamp) : std::nullopt;
  std::vector<std::string> failed;
  for (size_t i = 0; i < targets.size(); ++i) {
    const std::string shown = ShownName(p.Header().GetFile(static_cast<int>(i)), CodePageOf(p, common));
    try {
      // Creation is inside the outer try, so a file that cannot be created is reported and the
      // next one is still tried. The inner try exists to add the output path to the message, which
      // needs out to be alive.
      std::unique_ptr<TOutputFile> out = output.Create(targets[i]);
      try {
        DecodeEntry(p, static_cast<int>(i), password, shown, *out);
        // The time is set after the last write, which would change it, and before Commit, so the
        // file appears with its stamp already on it. The stamp is empty for an unstamped package.
        if (stamp) out->SetTime(*stamp);
        out->Commit(command.Overwrite);
      } catch (const EBadInput& e) {
        // The partial file goes with Out.
        throw EBadInput(std::string(e.what()) + "; " + out->ShownPath() +
                        " is not written (its partial copy is removed)");
      }
      if (common.Verbose) std::printf("%s\n", out->ShownPath().c_str());
    } catch (const EBadInput& e) {
      std::fprintf(stderr, "sxpack: %s\n", e.what());
      failed.push_back(shown);
    }
  }
  if (!failed.empty()) {
    std::string names;
    for (const std::string& name : failed) names += (names.empty() ? "" : ", ") + name;
    // The good files stay on disk, but the command still ends in an error, so a script cannot take
    // a partial result for a complete one. With 5 entries and 2 failures the message says 3 of 5.
    throw EBadInput(file.string() + ": " + std::to_string(targets.size() - failed.size()) + " of " +
                    std::to_string(targets.size()) + " files extracted to " + command.Dir.string() +
                    "; not written: " + names);
  }
  if (!common.Quiet) std::printf("%zu files extracted to %s\n", targets.size(), command.Dir.string().c_str());
  return 0;
}

int RunVerify(const fs::path& file, const std::string& passwordUtf8, const TCommonOptions& common) {
  TPackageFile p(file);
  const std::string password = p.Encrypted() ? PackagePassword(passwordUtf8, CodePageOf(p, common)) : std::string();
  p.CheckPassword(password);
  // The two counts are independent: an entry with a refused name is decoded all the same and can
  // raise both.
  int damaged = 0, unsafe = 0;
  // Stored files carry no check of their own: the image checksum covers every byte.
  const bool checksumWrong = p.StoredChecksum() != 0 && p.StoredChecksum() != p.Checksum();
  // A stored checksum of 0 means that none was recorded, so it is not counted as wrong. A mismatch
  // does not stop the run: the entries are still decoded, which shows which files are affected.
  if (checksumWrong) {
    std::fprintf(stderr,
                 "sxpack: %s: the image checksum is 0x%08X, but the file's bytes give 0x%08X: it was damaged or "
                 "changed after it was built\n",
                 file.string().c_str(), p.StoredChecksum(), p.Checksum());
  } else if (common.Verbose) {
    std::printf(p.StoredChecksum() ? "ok image checksum\n" : "no image checksum to check\n");
  }
  const bool headWrong = !p.HeadDamage().empty();
  // An empty damage text also covers a package without a head check, which the verbose line tells
  // apart from one that holds.
  if (headWrong)
    std::fprintf(stderr, "sxpack: %s: %s\n", file.string().c_str(), p.HeadDamage().c_str());
  else if (common.Verbose)
    std::printf(p.Header().HasHeadCheck ? "ok head check\n" : "no head check to check\n");
  for (size_t i = 0; i < p.Header().Files.size(); ++i) {
    const TFileInfo& e = *p.Header().Files[i];
    const std::string shown = ShownName(e, CodePageOf(p, common));
    if (const std::string problem = NameProblem(p, e, CodePageOf(p, common)); !problem.empty()) {
      std::fprintf(stderr, "sxpack: %s: %s: unsafe, extract does not write it: %s\n", file.string().c_str(),
                   shown.c_str(), problem.c_str());
      ++unsafe;
    }
    // The stream takes the place of an output file, so each entry is decoded in full without
    // anything being written to disk.
    TCountingStream sink;
    try {
      DecodeEntry(p, static_cast<int>(i), password, shown, sink);
      if (common.Verbose) std::printf("ok %s\n", shown.c_str());
    } catch (const EBadInput& err) {
      std::fprintf(stderr, "sxpack: %s\n", err.what());
      // Counted and not passed on, so that one damaged entry does not keep the rest from being
      // checked.
      ++damaged;
    }
  }
  if (!common.Quiet)
    std::printf("%zu files, %d damaged%s%s%s\n", p.Header().Files.size(), damaged,
                unsafe ? (", " + std::to_string(unsafe) + " with unsafe names").c_str() : "",
                !p.Header().HasHeadCheck ? ""
                : headWrong              ? ", head check wrong"
                                         : ", head check right",
                p.StoredChecksum() == 0 ? ""
                : checksumWrong         ? ", image checksum wrong"
                                        : ", image checksum right");
  // Any one of the four findings makes the exit code 1. Missing checks do not: a package with
  // neither checksum nor head check passes when its entries decode and their names are acceptable.
  return damaged || unsafe || checksumWrong || headWrong ? 1 : 0;
}

}  // namespace sx::tools
