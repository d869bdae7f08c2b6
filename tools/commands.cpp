#include "tools/commands.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "pe/pe_image.h"
#include "rtl/file_stream.h"
#include "storage/message_table.h"
#include "tools/codepage.h"
#include "tools/package_builder.h"
#include "tools/package_file.h"

namespace sx::tools {

namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EBadInput(path.string() + ": cannot be read");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWhole(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw EBadInput(path.string() + ": cannot be written");
}

fs::path DefaultStub() {
  if (const char* env = std::getenv("SXPACK_STUB"); env && *env) return env;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "sxstub.exe";
  return self.parent_path().parent_path() / "win32" / "sxstub.exe";
}

fs::path DefaultUninstaller(const fs::path& stub) {
  if (const char* env = std::getenv("SXPACK_UNINSTALLER"); env && *env) return env;
  return stub.parent_path() / "sxuninst.exe";
}

std::string FolderOf(const TPackageFile& p, const TFileInfo& entry, int codePage) {
  if (entry.FolderIndex == -1) return "<TargetFolder>";
  if (entry.FolderIndex < 0 || entry.FolderIndex >= p.Header().Folders.Count())
    throw EBadInput(p.File().string() + ": invalid package: " + entry.Name + " names folder " +
                    std::to_string(entry.FolderIndex) + " of " + std::to_string(p.Header().Folders.Count()));
  return ToUtf8(p.Header().Folders[entry.FolderIndex], codePage);
}

// A progress line on a terminal, nothing elsewhere.
class TProgressBar {
 public:
  explicit TProgressBar(bool enabled) : enabled_(enabled && ::isatty(STDERR_FILENO)) {}
  ~TProgressBar() {
    if (enabled_ && shown_) std::fprintf(stderr, "\n");
  }
  void Update(size_t done, size_t total) {
    if (!enabled_ || total < 8) return;
    const int width = 40;
    const int filled = static_cast<int>(width * done / total);
    std::fprintf(stderr, "\r[%s%s] %zu/%zu files", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), ' ').c_str(), done, total);
    std::fflush(stderr);
    shown_ = true;
  }

 private:
  bool enabled_;
  bool shown_ = false;
};

pe::TResource RcData(const std::string& name, std::string data) {
  return {pe::TResourceId::Number(pe::kRtRcData), pe::TResourceId::Named(name), pe::kLangNeutral, 0, std::move(data)};
}

}  // namespace

fs::path ExtractPath(const std::string& folderUtf8, const std::string& nameUtf8) {
  fs::path out;
  size_t nameComponents = 0;
  for (const std::string* part : {&folderUtf8, &nameUtf8}) {
    std::string text = *part;
    if (!text.empty() && (text[0] == '\\' || text[0] == '/'))
      throw EBadInput("absolute path refused: " + text);
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find_first_of("\\/", start);
      if (end == std::string::npos) end = text.size();
      std::string component = text.substr(start, end - start);
      start = end + 1;
      // A macro such as <ProgramFilesDir> or <sh:Programs> becomes a folder of that name.
      std::string plain;
      for (size_t i = 0; i < component.size(); ++i) {
        if (component[i] == '<') {
          size_t close = component.find('>', i);
          if (close != std::string::npos) {
            std::string macro = component.substr(i + 1, close - i - 1);
            for (char& c : macro)
              if (c == ':') c = '_';
            plain += macro;
            i = close;
            continue;
          }
        }
        plain += component[i];
      }
      if (plain.empty() || plain == ".") continue;
      if (plain == "..") throw EBadInput("path climbing out of the folder refused: " + text);
      if (plain.find(':') != std::string::npos) throw EBadInput("path with a drive letter refused: " + text);
      out /= plain;
      if (part == &nameUtf8) ++nameComponents;
    }
  }
  if (nameComponents == 0) throw EBadInput("empty file name refused");
  return out;
}

int RunBuild(const TBuildCommand& command, const TCommonOptions& common) {
  TManifest manifest = LoadManifest(command.Manifest);
  if (command.Silent) manifest.Silent = *command.Silent;
  const fs::path stub = command.Stub.empty() ? DefaultStub() : command.Stub;
  AddUninstaller(manifest, command.Uninstaller.empty() ? DefaultUninstaller(stub) : command.Uninstaller);
  TProgressBar bar(!common.Quiet);
  TBuildOptions options;
  options.Level = command.Level;
  options.Progress = [&](size_t done, size_t total) { bar.Update(done, total); };
  TBuiltPackage package = BuildPackage(manifest, options);

  std::vector<pe::TResource> resources{RcData("SX_STORAGE", package.Storage)};
  if (package.ClientDll) resources.push_back(RcData("CLIENT_DLL", *package.ClientDll));
  if (package.Dialogs) resources.push_back(RcData("DIALOGS", *package.Dialogs));
  std::string image;
  if (command.ModuleOnly) {
    image = pe::MakeResourceOnlyDll(resources);
  } else {
    try {
      image = pe::TPeImage(ReadWhole(stub)).WithResources(resources);
    } catch (const pe::EPeFormatError& e) {
      throw EBadInput(stub.string() + ": " + e.Message());
    }
  }
  WriteWhole(command.Output, image);
  if (!common.Quiet)
    std::printf("%s: %zu files, package %zu bytes, %s %zu bytes\n", command.Output.string().c_str(), manifest.Files.size(),
                package.Storage.size(), command.ModuleOnly ? "module" : "setup program", image.size());
  return 0;
}

int RunList(const fs::path& file, const TCommonOptions& common) {
  TPackageFile p(file);
  std::printf("%-32s %-36s %12s %12s %s\n", "name", "folder", "size", "stored", "compressed");
  for (size_t i = 0; i < p.Header().Files.size(); ++i) {
    const TFileInfo& e = *p.Header().Files[i];
    std::printf("%-32s %-36s %12d %12d %s\n", ToUtf8(e.Name, common.CodePage).c_str(),
                FolderOf(p, e, common.CodePage).c_str(), e.OriginalSize, e.StoredSize, e.Compressed ? "yes" : "no");
  }
  return 0;
}

int RunInfo(const fs::path& file, bool json, const TCommonOptions& common) {
  TPackageFile p(file);
  const TSXHeaderSL& h = p.Header();
  const int cp = common.CodePage;
  auto text = [&](const std::string& s) { return ToUtf8(s, cp); };
  auto strings = [&](const TStringList& list) {
    nlohmann::json a = nlohmann::json::array();
    for (const std::string& s : list) a.push_back(text(s));
    return a;
  };
  nlohmann::ordered_json j;
  j["file"] = file.string();
  j["kind"] = p.IsModule() ? "module" : "setup program";
  j["storage_size"] = p.StorageSize();
  j["client_dll"] = p.HasClientDll();
  j["dialog_library"] = p.HasDialogs();
  nlohmann::ordered_json options;
  const std::pair<const char*, uint8_t> bits1[] = {
      {"password", soPassword},       {"run_command", soRunCommand},       {"default_folder", soDefaultFolder},
      {"numbered_folder", soNumberedFolder}, {"ask_folder", soAskFolder}, {"delete_temp_folder", soDeleteTempFolder},
      {"wait_for_command", soWaitForCommand}, {"dialog_library", soDialogLibrary}};
  const std::pair<const char*, uint8_t> bits2[] = {
      {"client_dll", so2ClientDll}, {"uninstall", so2Uninstall}, {"no_final_message", so2NoFinalMessage}, {"silent", so2Silent},
      {"product_info", so2ProductInfo}};
  for (auto [name, bit] : bits1) options[name] = (h.Options1 & bit) != 0;
  for (auto [name, bit] : bits2) options[name] = (h.Options2 & bit) != 0;
  j["options1"] = h.Options1;
  j["options2"] = h.Options2;
  j["options"] = options;
  j["password_check_length"] = h.PasswordCheckLength;
  nlohmann::json files = nlohmann::json::array();
  for (size_t i = 0; i < h.Files.size(); ++i) {
    const TFileInfo& e = *h.Files[i];
    files.push_back({{"name", text(e.Name)}, {"compressed", e.Compressed != 0}, {"original_size", e.OriginalSize},
                     {"plain_size", e.PlainSize}, {"stored_size", e.StoredSize}, {"folder_index", e.FolderIndex},
                     {"data_offset", p.DataOffsets()[i]}});
  }
  j["files"] = files;
  j["setup"] = {
      {"temp_folder_index", h.TempFolderIndex},   {"setup_inf_index", h.SetupInfIndex},
      {"default_folder", text(h.DefaultFolder)},  {"command", text(h.Command)},
      {"command_params", text(h.CommandParams)},  {"folders", strings(h.Folders)},
      {"previous_versions", strings(h.PreviousVersions)}, {"uninstall_folder_mask", h.UninstallFolderMask},
      {"uninstall_data_folder", text(h.UninstallDataFolder)}, {"uninstall_icon", text(h.UninstallIcon)},
      {"after_uninstall_command", text(h.AfterUninstallCmd)}, {"after_uninstall_params", text(h.AfterUninstallParams)},
      {"aux_strings_1", strings(h.AuxStrings1)},  {"aux_strings_2", strings(h.AuxStrings2)},
      {"stamp_files", h.StampFiles != 0},         {"file_stamp", h.FileStamp},
      {"keep_setup_copy", h.KeepSetupCopy != 0},  {"setup_copy_path", text(h.SetupCopyPath)},
      {"setup_copy_key", text(h.SetupCopyKey)},   {"require_admin", h.RequireAdmin != 0},
      {"ask_all_users", h.AskAllUsers != 0},      {"component_folder_index", h.ComponentFolderIndex},
      {"delete_components", h.DeleteComponents != 0},
      {"display_version", text(h.DisplayVersion)}, {"publisher", text(h.Publisher)},
  };
  j["messages"] = strings(p.Messages());

  if (json) {
    std::printf("%s\n", j.dump(2).c_str());
    return 0;
  }
  std::printf("%s (%s), package of %zu bytes\n", file.string().c_str(), j["kind"].get<std::string>().c_str(), p.StorageSize());
  std::printf("options1 0x%02X, options2 0x%02X:", h.Options1, h.Options2);
  for (auto& [name, on] : options.items())
    if (on.get<bool>()) std::printf(" %s", name.c_str());
  std::printf("\nplug-ins: client DLL %s, dialog library %s\n", p.HasClientDll() ? "yes" : "no", p.HasDialogs() ? "yes" : "no");
  std::printf("files: %zu\n", h.Files.size());
  std::printf("setup:\n");
  for (auto& [key, value] : j["setup"].items()) std::printf("  %-24s %s\n", key.c_str(), value.dump().c_str());
  std::printf("messages:\n");
  for (int i = 0; i < p.Messages().Count(); ++i) std::printf("  %2d %s\n", i, text(p.Messages()[i]).c_str());
  return 0;
}

int RunExtract(const fs::path& file, const fs::path& dir, const std::string& password, const TCommonOptions& common) {
  TPackageFile p(file);
  p.CheckPassword(password);
  // Every path is checked before anything is written.
  std::vector<fs::path> targets;
  for (const auto& entry : p.Header().Files) {
    try {
      targets.push_back(dir / ExtractPath(FolderOf(p, *entry, common.CodePage), ToUtf8(entry->Name, common.CodePage)));
    } catch (const EBadInput& e) {
      throw EBadInput(file.string() + ": " + entry->Name + ": " + e.what());
    }
  }
  for (size_t i = 0; i < targets.size(); ++i) {
    fs::create_directories(targets[i].parent_path());
    TFileStream out(targets[i].string(), fmCreate);
    p.Decode(static_cast<int>(i), password, out);
    if (common.Verbose) std::printf("%s\n", targets[i].string().c_str());
  }
  if (!common.Quiet) std::printf("%zu files extracted to %s\n", targets.size(), dir.string().c_str());
  return 0;
}

int RunVerify(const fs::path& file, const std::string& password, const TCommonOptions& common) {
  TPackageFile p(file);
  p.CheckPassword(password);
  int damaged = 0;
  for (size_t i = 0; i < p.Header().Files.size(); ++i) {
    const TFileInfo& e = *p.Header().Files[i];
    TCountingStream sink;
    try {
      p.Decode(static_cast<int>(i), password, sink);
      if (sink.Written() != e.OriginalSize)
        throw EBadInput(file.string() + ": " + e.Name + " is damaged: it decodes to " + std::to_string(sink.Written()) +
                        " bytes instead of " + std::to_string(e.OriginalSize));
      if (common.Verbose) std::printf("ok %s\n", ToUtf8(e.Name, common.CodePage).c_str());
    } catch (const EBadInput& err) {
      std::fprintf(stderr, "sxpack: %s\n", err.what());
      ++damaged;
    }
  }
  if (!common.Quiet) std::printf("%zu files, %d damaged\n", p.Header().Files.size(), damaged);
  return damaged ? 1 : 0;
}

}  // namespace sx::tools
