#include "driver/setup_extractor.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "common/diagnostic_log.h"
#include "common/folder_helpers.h"
#include "common/text_helpers.h"
#include "common/window_helpers.h"
#include "crypto/signature_list.h"
#include "driver/run_state.h"
#include "hooks/access_rights.h"
#include "rtl/format.h"
#include "rtl/registry.h"
#include "rtl/win_handles.h"
#include "storage/extract_resource.h"
#include "sx_config.h"
#include "system/file_helpers.h"
#include "system/path_macros.h"
#include "system/safe_library.h"
#include "ui/dialog_module.h"

namespace sx {

namespace {

std::string LowerExtension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of("\\:");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string ext = path.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

}  // namespace

void TSXExtractorSL::OnCreated() {
  SetupHeader = static_cast<TSXHeaderSL*>(Header.get());
  SetupInf.Uninstall = &Uninstall;
}

TSXExtractorSL::~TSXExtractorSL() {
  // The library goes before its file can be deleted.
  ClientDll.reset();
  if (DialogLibLoaded) {
    ::FreeLibrary(DialogModule);
    DialogModule = ::GetModuleHandleA(nullptr);
    ::DeleteFileA(DialogLibPath.c_str());
  }
  if (!ClientDllExternal && !ClientDllPath.empty()) ::DeleteFileA(ClientDllPath.c_str());
}

std::unique_ptr<TSXHeader> TSXExtractorSL::CreateHeader() {
  return std::make_unique<TSXHeaderSL>([](const std::string& folder) { return ExpandPathMacros(folder); });
}

bool TSXExtractorSL::ReadStorage(TStream& stream) {
  bool ok = TSXExtractor::ReadStorage(stream);
  if (!ok) return false;
  TFileInfo entry;
  entry.Compressed = 1;
  if (Header->Options1 & soDialogLibrary) {
    DialogLibPath = GetTempDir() + config::kDialogLibName;
    TempFiles.Add(DialogLibPath);
    ok = ExtractResource(SourceModule, "DIALOGS", DialogLibPath, entry, "");
    if (ok) {
      // Its own folder is searched for what it needs, never the program's.
      HMODULE library = LoadLibraryFromPath(DialogLibPath);
      ok = library != nullptr;
      if (ok) DialogModule = library;
      DialogLibLoaded = ok;
    }
  }
  if (ok && (Header->Options2 & so2ClientDll)) {
    const std::string name = config::kClientDllName;
    ClientDllExternal = name.find('\\') != std::string::npos;
    if (ClientDllExternal) {
      ClientDllPath = ExpandPathMacros(name);
    } else {
      ClientDllPath = MakeUniqueName(GetTempDir(), ".dll");
      ok = ExtractResource(SourceModule, "CLIENT_DLL", ClientDllPath, entry, "");
    }
    ok = ok && ClientDll->Load(ClientDllPath);
  }
  return ok;
}

bool TSXExtractorSL::Welcome() {
  std::string text = ExpandLineBreaks(MessageText(3));
  if (text.empty()) return true;
  auto fill = [this](const std::string& s) {
    return ReplaceAll(ReplaceAll(s, "<ProductName>", MessageText(1)), "<SetupName>", MessageText(0));
  };
  text = fill(text);
  const std::string caption = fill(MessageText(2));
  if (SilentMode) {
    LogMessage(0, "Welcome Message Code 262", text);
    return true;
  }
  return ConfirmDlg(caption, text, MessageText(12), MessageText(13));
}

bool TSXExtractorSL::AskTargetFolder() {
  if (Header->Options1 & soDefaultFolder) {
    TargetFolder = ExpandPathMacros(SetupHeader->DefaultFolder);
    if (TargetFolder.find(':') == std::string::npos) TargetFolder = JoinPath(FolderPart(GetProgramPath()), TargetFolder);
    ForceFolders(TargetFolder);
  }
  return TSXExtractor::AskTargetFolder();
}

void TSXExtractorSL::GetTargetPath(int index, std::string& path) {
  const TFileInfo& file = Header->GetFile(index);
  if (SetupHeader->Folders.Count() > 0 && file.FolderIndex != -1)
    path = JoinPath(SetupHeader->Folders[file.FolderIndex], file.Name);
  else
    path = JoinPath(TargetFolder, file.Name);
}

bool TSXExtractorSL::FolderRecorded(int32_t folderIndex) const {
  return folderIndex >= 0 && (SetupHeader->UninstallFolderMask & (1u << (folderIndex % 32))) != 0;
}

bool TSXExtractorSL::PrepareTarget(std::string& path, const TFileInfo& file) {
  if (Header->Options2 & so2ClientDll) {
    char buffer[SX_FILE_NAME_BUFFER_SIZE] = {};
    path.copy(buffer, SX_FILE_NAME_BUFFER_SIZE - 1);
    if (!ClientDll->CallGetExtractedFileName(buffer)) return false;
    path.assign(buffer, ::strnlen(buffer, SX_FILE_NAME_BUFFER_SIZE - 1));
  }
  // A file without a folder entry goes to the chosen folder: its own folder part is made.
  const std::string folder = file.FolderIndex == -1 ? FolderPart(path) : SetupHeader->Folders[file.FolderIndex];
  const bool created = FolderRecorded(file.FolderIndex) ? ForceFoldersRecorded(folder, &Uninstall.Folders)
                                                        : (folder.empty() || ForceFolders(folder));
  if (!created) throw EAbort();
  return true;
}

void TSXExtractorSL::BeforeWriteFile(std::string& path) { DeleteOrRedirect(path, LockedTempNames, LockedTargets); }

void TSXExtractorSL::AfterWriteFile(const std::string& path, const TFileInfo& file) {
  if (SetupHeader->Folders.Count() > 0 && FolderRecorded(file.FolderIndex)) Uninstall.Files.Add(path);
  if (SetupHeader->StampFiles) SetFileTimes(path, SetupHeader->FileStamp, 0, SetupHeader->FileStamp);
  ExtractedFiles.Add(path);
}

void TSXExtractorSL::ShowNotice(const char* label, const std::string& text) {
  if (SilentMode)
    LogMessage(0, label, text);
  else
    ShowMessageDlg("Information", ExpandLineBreaks(text), MessageText(15));
}

bool TSXExtractorSL::CheckAdminRights() { return SetupHeader->RequireAdmin == 0 || HasAdminAccess(); }

bool TSXExtractorSL::AcceptLicense() {
  CallHook(THook::BeforeAcceptLicense);
  const std::string license = MessageText(20);
  bool result = true;
  if (!license.empty()) {
    if (SilentMode)
      LogMessage(0, "Accept License Code 263", "License Accepted");
    else
      result = ShowLicenseDlg(ExpandLineBreaks(license));
  }
  CallHook(THook::AfterAcceptLicense);
  return result;
}

bool TSXExtractorSL::PrepareUninstall() {
  if ((Header->Options2 & so2Uninstall) == 0) return true;
  Uninstall.ProgramName = MessageText(1);
  Uninstall.UninstallIcons = SetupHeader->UninstallIcon;
  Uninstall.AfterUninstall = ExpandPathMacros(SetupHeader->AfterUninstallCmd);
  Uninstall.AfterUninstallParamString = ExpandPathMacros(SetupHeader->AfterUninstallParams);
  UninstallDataFile = JoinPath(ExpandPathMacros(SetupHeader->UninstallDataFolder), MessageText(1) + ".del");
  return true;
}

bool TSXExtractorSL::RemovePreviousVersions() {
  for (const std::string& entry : SetupHeader->PreviousVersions) {
    const std::string name = ReplaceAll(entry, "<ProductName>", MessageText(1));
    const std::string command = TUninstallINF::GetUninstallCommand(name);
    if (!command.empty()) {
      const std::string question = ReplaceAll(
          "Do you want setup to remove existing %s from your system before continue? (recommended)", "%s", name);
      // An unattended setup never removes an earlier version: it stops here.
      if (SilentMode) LogMessage(8, "Setup Message Code 262", question);
      if (ConfirmDlg(MessageText(0), question, MessageText(12), MessageText(13))) {
        ProcessOneMessage();
        RunAndWait("", command);
      }
    }
    ProcessOneMessage();
  }
  return true;
}

bool TSXExtractorSL::ProcessSetupInf() {
  SetupInf.SetAllUsers(true);
  if (SetupHeader->SetupInfIndex == -1) return true;
  if (!SilentMode && SetupHeader->AskAllUsers &&
      ::MessageBoxA(nullptr,
                    ExpandLineBreaks("Do you want this program to be available \\nto all users of this machine?").c_str(),
                    "Confirmation", MB_YESNO | MB_ICONQUESTION) == IDNO)
    SetupInf.SetAllUsers(false);
  std::string path;
  GetTargetPath(SetupHeader->SetupInfIndex, path);
  return SetupInf.Execute(path);
}

bool TSXExtractorSL::ExtraStep() { return true; }

bool TSXExtractorSL::UpdateSignatures() {
  TSignatureList list(config::kSignaturePassword, [](const std::string& dir) { return ExpandPathMacros(dir); });
  list.Load("");
  for (const std::string& path : ExtractedFiles)
    if (IsExecutableFile(path)) list.AddFile(path);
  // A file that waits for the restart is filed under the name it will have.
  for (int i = 0; i < LockedTargets.Count() && i < LockedTempNames.Count(); ++i)
    if (IsExecutableFile(LockedTargets[i])) list.AddFile(LockedTempNames[i], LockedTargets[i]);
  list.Save("");
  return true;
}

bool TSXExtractorSL::ExecuteCommand() {
  bool ok = CallHook(THook::BeforeExecuteCommand);
  RebootRequired = LockedTempNames.Count() > 0;
  if (RebootRequired) {
    ScheduleReplacements(LockedTempNames, LockedTargets);
    const std::string notice =
        "Files were extracted successfully.\\n\\nSome files are locked by system, they will \\nbe updated after you "
        "restart your machine.\\n";
    ShowNotice("Locked Files Code 260", notice);
  } else if (ok && (Header->Options1 & soRunCommand)) {
    const std::string command = ExpandPathMacros(SetupHeader->Command);
    const std::string params = ExpandPathMacros(SetupHeader->CommandParams);
    if (Header->Options1 & soWaitForCommand) {
      RunAndWait(command, params);
    } else if (LowerExtension(SetupHeader->Command) == ".exe") {
      RunProgram(command, QuoteArg(params));
    } else {
      const std::string quoted = QuoteArg(params);
      ::ShellExecuteA(nullptr, "open", command.c_str(), SetupHeader->CommandParams.empty() ? nullptr : quoted.c_str(),
                      nullptr, SW_SHOWNORMAL);
    }
  }
  if (ok) ok = CallHook(THook::AfterExecuteCommand);
  return ok;
}

bool TSXExtractorSL::DeleteTempFiles() {
  CallHook(THook::BeforeDeleteTempFiles);
  if ((Header->Options1 & soDeleteTempFolder) && SetupHeader->TempFolderIndex != -1) {
    for (size_t i = 0; i < Header->Files.size(); ++i) {
      if (Header->Files[i]->FolderIndex != SetupHeader->TempFolderIndex) continue;
      std::string path;
      GetTargetPath(static_cast<int>(i), path);
      TempFiles.Add(path);
    }
  }
  for (const std::string& file : TempFiles) ::DeleteFileA(file.c_str());
  CallHook(THook::AfterDeleteTempFiles);
  return true;
}

bool TSXExtractorSL::CopySetupProgram() {
  if (SourcePath.empty()) SourcePath = GetProgramPath();
  if (LowerExtension(SourcePath) != ".exe") return true;
  try {
    SetupHeader->SetupCopyPath = ExpandPathMacros(ReplaceAll(SetupHeader->SetupCopyPath, "<ProductName>", MessageText(1)));
    SetupHeader->SetupCopyKey = ReplaceAll(SetupHeader->SetupCopyKey, "<ProductName>", MessageText(1));
    ForceFolders(FolderPart(SetupHeader->SetupCopyPath));
    if (::CopyFileA(SourcePath.c_str(), SetupHeader->SetupCopyPath.c_str(), FALSE)) {
      SetFileTimes(SetupHeader->SetupCopyPath, SetupHeader->FileStamp, 0, SetupHeader->FileStamp);
      TRegistry registry;
      registry.SetRootKey(HKEY_CURRENT_USER);
      if (registry.OpenKey(SetupHeader->SetupCopyKey, true)) registry.WriteString("", SetupHeader->SetupCopyPath);
    }
  } catch (const std::exception&) {
  }
  return true;
}

bool TSXExtractorSL::InstallComponents() {
  if (SetupHeader->ComponentFolderIndex == -1) return true;
  Components.Clear();
  for (size_t i = 0; i < Header->Files.size(); ++i) {
    if (Header->Files[i]->FolderIndex != SetupHeader->ComponentFolderIndex) continue;
    std::string path;
    GetTargetPath(static_cast<int>(i), path);
    Components.Add(path);
  }
  if (Components.Count() == 0) return true;
  if (SilentMode) {
    RunComponents(nullptr);
  } else {
    auto work = [this](TDialogObj& dialog) { RunComponents(static_cast<TProgressDlg*>(&dialog)); };
    (new TProgressDlg(nullptr, MessageText(0), "Installing components. Please wait...", MessageText(14), work, false))
        ->Execute();
  }
  return true;
}

void TSXExtractorSL::RunComponents(TProgressDlg* dialog) {
  const int step = 100 / Components.Count();
  for (int a = 0; a < Components.Count(); ++a) {
    if (!SilentMode && dialog) {
      dialog->SetProgress(a * step + 5);
      ProcessOneMessage();
    }
    RunComponent(Components[a]);
    if (SetupHeader->DeleteComponents) ::DeleteFileA(Components[a].c_str());
  }
  if (!SilentMode && dialog) dialog->Finish(true);
}

void TSXExtractorSL::RunComponent(const std::string& path) {
  if (path.empty() || ::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = "open";
  info.lpFile = path.c_str();
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExA(&info) || info.hProcess == nullptr) return;
  THandle process(info.hProcess);
  DWORD code = 0;
  while (::GetExitCodeProcess(process.Get(), &code) && code == STILL_ACTIVE) {
    ::WaitForSingleObject(process.Get(), 100);
    ProcessOneMessage();
  }
  process.Close();
  ::Sleep(1000);
}

bool TSXExtractorSL::Run() {
  if (!CheckAdminRights()) {
    const std::string text =
        "To install this program you must have the \\nadministrator access rights. \\nPlease log on to the system as an "
        "administrator, \\nthen run the setup again.";
    ShowNotice("Setup Message Code 753", text);
    return false;
  }
  bool ok = CallHook(THook::BeforeExecute) && CallHook(THook::BeforeGetPassword) && AskPassword() && CallHook(THook::AfterGetPassword) &&
            AcceptLicense() && PrepareUninstall() && RemovePreviousVersions();
  if (ok) {
    // The client DLL may choose the folder in BeforeGetTargetFolder.
    auto& buffer = ClientDll->HookBuffer;
    buffer.fill(0);
    TargetFolder.copy(buffer.data(), buffer.size() - 1);
    CallHook(THook::BeforeGetTargetFolder);
    const std::string chosen(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
    bool folderDone;
    if (!chosen.empty()) {
      TargetFolder = chosen;
      folderDone = true;
    } else {
      folderDone = AskTargetFolder();
    }
    ok = folderDone && CallHook(THook::AfterGetTargetFolder) && CallHook(THook::BeforeExtractFiles) && ExtractWithProgress() &&
         CallHook(THook::AfterExtractFiles) && ExtraStep() && ProcessSetupInf() && UpdateSignatures();
  }
  CallHook(THook::BeforeDeleteTempFiles);
  DeleteTempFiles();
  CallHook(THook::AfterDeleteTempFiles);
  if (ok && (Header->Options2 & so2Uninstall)) Uninstall.SaveToFile(UninstallDataFile);
  if (SetupHeader->KeepSetupCopy) CopySetupProgram();
  if (!ExtractionCancelled) InstallComponents();
  if (ok) {
    ExecuteCommand();
    CallHook(THook::AfterExecute);
  }
  if ((Header->Options2 & so2NoFinalMessage) == 0) {
    const char* text = ok ? "Setup completed." : "Setup aborted.";
    ShowNotice("Setup Message Code 261", text);
  }
  CallHook(THook::BeforeTerminate);
  if (RebootRequired && !SilentMode) {
    using RestartDialogFn = int(WINAPI*)(HWND, LPCWSTR, DWORD);
    HMODULE shell = ::GetModuleHandleA("shell32.dll");
    auto restart = shell ? reinterpret_cast<RestartDialogFn>(reinterpret_cast<void*>(::GetProcAddress(shell, MAKEINTRESOURCEA(59))))
                         : nullptr;
    if (restart) restart(nullptr, nullptr, EWX_REBOOT);
  }
  return ok;
}

}  // namespace sx
