#include "driver/setup_extractor.h"

#include "driver/target_file.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>

#include "common/command_line.h"
#include "common/diagnostic_log.h"
#include "common/folder_helpers.h"
#include "common/run_state.h"
#include "common/setup_switches.h"
#include "common/shown_text.h"
#include "common/text_helpers.h"
#include "common/window_helpers.h"
#include "crypto/signature_list.h"
#include "driver/stub_codec.h"
#include "hooks/access_rights.h"
#include "rtl/format.h"
#include "rtl/registry.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"
#include "storage/extract_resource.h"
#include "sx_config.h"
#include "system/file_helpers.h"
#include "system/installed_copy.h"
#include "system/native_view.h"
#include "system/path_macros.h"
#include "system/private_folder.h"
#include "system/product_folder.h"
#include "system/restart_replacements.h"
#include "system/run_guard.h"
#include "system/safe_library.h"
#include "system/shared_files.h"
#include "system/user_account.h"
#include "ui/interaction.h"

namespace sx {

namespace {

constexpr const char* kSignatureListLabel = "Signature List Code 265";
// What a deployment reads afterwards: what ran, where its files went, what was registered.
constexpr const char* kSummaryLabel = "Setup Summary Code 274";

// The system's last error on Path, thrown from one place rather than at each site.
[[noreturn]] void RaiseCreateError(const std::string& path) {
  throw EFCreateError(path, static_cast<int>(::GetLastError()));
}

}  // namespace

void TSXExtractorSL::OnCreated() {
  // The cast relies on CreateHeader having made a TSXHeaderSL; whoever overrides CreateHeader must
  // still return one.
  SetupHeader = static_cast<TSXHeaderSL*>(Header.get());
  SetupInf.Uninstall = &Uninstall;
}

TSXExtractorSL::~TSXExtractorSL() {
  Journal.Close();
  // The library goes before its file can be deleted.
  ClientDll.reset();
  if (DialogLibLoaded) {
    HINSTANCE__*& module = CurrentRun().DialogModule;
    ::FreeLibrary(module);
    module = nullptr;
  }
  // Also when it was unpacked but could not be loaded.
  if (!DialogLibPath.empty()) ::DeleteFileW(TWidePath(DialogLibPath));
  if (!ClientDllExternal && !ClientDllPath.empty()) ::DeleteFileW(TWidePath(ClientDllPath));
  RemoveRunFolder(UnpackFolder);
}

std::unique_ptr<TSXHeader> TSXExtractorSL::CreateHeader() { return std::make_unique<TSXHeaderSL>(); }

bool TSXExtractorSL::ReadHeader() {
  if (!TSXExtractor::ReadHeader()) return false;
  // The folders are expanded once they are UTF-8 and the option bits are known: a 64-bit
  // product's are the 64-bit ones. A failure of the system here is no damage of the package.
  SetNativeView((Header->Options2 & so2Win64) != 0 && Is64BitWindows());
  TStringList& folders = SetupHeader->Folders;
  for (int i = 0; i < folders.Count(); ++i) folders.Put(i, ExpandPathMacros(folders[i]));
  return true;
}

bool TSXExtractorSL::ReadStorage(TStream& stream) {
  if (!TSXExtractor::ReadStorage(stream)) return false;
  if ((Header->Options2 & so2Win64) && !Is64BitWindows()) {
    const char* needs64 = "This setup installs a 64-bit program, which needs a 64-bit Windows. Nothing was installed.";
    ReportError(kSetupErrorLabel, ShownText(kTextNeeds64Bit, needs64), needs64);
    return false;
  }
  CheckTaskSwitch();
  const bool perUser = (Header->Options2 & so2PerUser) != 0;
  // A deployment tool's SYSTEM run would install into a profile that no user logs on to, and
  // exit 0 for it.
  if (perUser && !PerUserSetupMayRun(UserSid(), SetupHeader->AllowSystem)) {
    ReportError(kSetupErrorLabel,
                "A per-user product is installed by its own user, logged on, not by SYSTEM. "
                "Nothing was installed.");
    return false;
  }
  // One setup or uninstaller at a time, before anything changes (a killed run's journal is
  // finished only by the run that holds the guard).
  if (!Guard.Take(perUser ? TGuardScope::User : TGuardScope::Machine,
                  Format("the setup of %s", MessageText(1).c_str()))) {
    Notify("Setup Message Code 261", GuardTakenText(Guard.Holder()), TNoticeIcon::Warning);
    EndReason = TRunOutcome::AlreadyRunning;
    return false;
  }
  TFileInfo entry;
  entry.Compressed = kResourceCoding;
  // The run's own folder holds its journal, and what the package unpacks.
  UnpackFolder = MakeRunFolder();
  Journal.Start(UnpackFolder, MessageText(1));
  if (Header->Options1 & soDialogLibrary) {
    DialogLibPath = UnpackFolder + config::kDialogLibName;
    TempFiles.Add(DialogLibPath);
    // Its own folder is searched for what it needs, never the program's.
    HMODULE library = ExtractResource(SourceModule, "DIALOGS", DialogLibPath, entry, "")
                          ? LoadLibraryFromPath(DialogLibPath)
                          : nullptr;
    if (!library) {
      ReportError("Initialization Code 258", "The setup's dialog library cannot be loaded.");
      return false;
    }
    CurrentRun().DialogModule = library;
    DialogLibLoaded = true;
  }
  if (Header->Options2 & so2ClientDll) {
    ClientDllExternal = ClientDllExternalName();
    bool ok = true;
    if (ClientDllExternal) {
      ClientDllPath = ExpandPathMacros(config::kClientDllName);
    } else {
      ClientDllPath = MakeUniqueName(UnpackFolder, ".dll");
      ok = ExtractResource(SourceModule, "CLIENT_DLL", ClientDllPath, entry, "");
    }
    if (!ok || !ClientDll->Load(ClientDllPath)) {
      ReportErrorFormat("Initialization Code 258", "The setup's client DLL \"%s\" cannot be loaded.",
                        ClientDllPath.c_str());
      return false;
    }
  }
  RecordFormat(kSummaryLabel,
               "Product: %s\r\nVersion: %s\r\nPublisher: %s\r\nSetup program: %s\r\nCommand line: %s%s%s",
               MessageText(1).c_str(), SetupHeader->DisplayVersion.c_str(), SetupHeader->Publisher.c_str(),
               GetProgramPath().c_str(), CommandLineForLog(CommandLineText()).c_str(),
               Language.empty() ? "" : "\r\nLanguage: ", Language.c_str());
  return true;
}

// A backslash in the configured name marks a DLL that already lies on the disk: "C:\Tools\a.dll"
// is loaded from there, while "a.dll" means that the package carries it.
bool TSXExtractorSL::ClientDllExternalName() { return std::strchr(config::kClientDllName, '\\') != nullptr; }

bool TSXExtractorSL::Welcome() {
  std::string text = ExpandLineBreaks(MessageText(3));
  if (text.empty()) return true;
  auto fill = [this](const std::string& s) {
    return ReplaceAll(ReplaceAll(s, "<ProductName>", MessageText(1)), "<SetupName>", MessageText(0));
  };
  return AskWelcome("Welcome Message Code 262", fill(MessageText(2)), fill(text));
}

std::string TSXExtractorSL::OfferedFolder() const {
  // A copy that is installed already is installed over where it is.
  if (!InstalledFolder().empty()) return WithTrailingBackslash(InstalledFolder());
  if (!(Header->Options1 & soDefaultFolder)) return std::string();
  const std::string folder = ExpandPathMacros(SetupHeader->DefaultFolder);
  return folder.find(':') == std::string::npos ? JoinPath(FolderPart(GetProgramPath()), folder) : folder;
}

const std::string& TSXExtractorSL::InstalledFolder() const { return Installed.Folder; }

bool TSXExtractorSL::AskTargetFolder() {
  TStringList made;
  if (std::string offered = OfferedFolder(); !offered.empty()) {
    TargetFolder = std::move(offered);
    // The browser can preselect only a folder that exists: made for it, it stays only when
    // chosen. Otherwise the files' own step makes it.
    if ((Header->Options1 & soAskFolder) && !CurrentRun().SilentMode) MakeFolders(TargetFolder, made);
  }
  const bool ok = TSXExtractor::AskTargetFolder();
  const std::string target = LowerCase(WithTrailingBackslash(TargetFolder));
  for (int i = made.Count() - 1; i >= 0; --i) {
    std::string key = LowerCase(made[i]);
    key += '\\';
    if (ok && target.compare(0, key.size(), key) == 0) continue;
    ::RemoveDirectoryW(TWidePath(made[i]));
    made.Delete(i);
  }
  NoteMadeFolders(made, RecordsChosenFolder());
  return ok;
}

void TSXExtractorSL::GetTargetPath(int index, std::string& path) {
  const TFileInfo& file = Header->GetFile(index);
  path = JoinPath(InChosenFolder(file) ? TargetFolder : SetupHeader->Folders[file.FolderIndex], file.Name);
}

bool TSXExtractorSL::InChosenFolder(const TFileInfo& file) const {
  return SetupHeader->Folders.Count() == 0 || file.FolderIndex == -1;
}

bool TSXExtractorSL::FolderRecorded(int32_t folderIndex) const {
  // The mask has one bit for each index modulo 32, so folder 35 shares bit 3 with folder 3. A
  // negative index is ruled out first, since it has no bit to shift to.
  return folderIndex >= 0 && (SetupHeader->UninstallFolderMask & (1u << (folderIndex % 32))) != 0;
}

bool TSXExtractorSL::RecordsChosenFolder() const { return (Header->Options2 & so2Uninstall) != 0; }

bool TSXExtractorSL::RecordsFile(const TFileInfo& file) const {
  return InChosenFolder(file) ? RecordsChosenFolder() : FolderRecorded(file.FolderIndex);
}

bool TSXExtractorSL::IsNewFolder(const std::string& folder) const {
  // The search needs NewFolders sorted, in lower case and with a closing backslash, which is how
  // PrepareTarget inserts the entries. A folder passed without the backslash is not found.
  return std::binary_search(NewFolders.begin(), NewFolders.end(), LowerCase(folder));
}

bool TSXExtractorSL::MakeFolders(const std::string& folder, TStringList& made) {
  const bool drivePath = folder.size() > 2 && folder[1] == ':';
  return drivePath ? ForceFoldersRecorded(folder, &made) : (folder.empty() || ForceFolders(folder));
}

void TSXExtractorSL::NoteMadeFolders(const TStringList& made, bool recorded) {
  for (const std::string& each : made) {
    std::string key = LowerCase(each);
    key += '\\';
    const auto at = std::lower_bound(NewFolders.begin(), NewFolders.end(), key);
    if (at == NewFolders.end() || *at != key) NewFolders.insert(at, std::move(key));
    if (recorded) Uninstall.Folders.Add(each);
  }
}

bool TSXExtractorSL::PrepareTarget(std::string& path, const TFileInfo& file) {
  if (Header->Options2 & so2ClientDll) {
    const std::string given = path;
    if (!ClientDll->CallGetExtractedFileName(path)) {
      SkippedFiles.Add(given);
      return false;
    }
  }
  // The folder the file goes to: its folder entry, and the sub-folders of its stored name.
  if (file.FolderIndex != -1) (void)SetupHeader->Folders[file.FolderIndex];  // an index outside the table fails here
  const std::string folder = FolderPart(path);
  if (IsNewFolder(folder)) return true;  // made by this run a file ago
  TStringList made;
  TNativeFileAccess native;
  // An error, which the extraction loop offers to retry; EAbort would end the run.
  if (!MakeFolders(folder, made)) RaiseCreateError(folder);
  NoteMadeFolders(made, RecordsFile(file));
  return true;
}

void TSXExtractorSL::BeforeWriteFile(std::string& path) {
  // Every file is written under a name of its own beside its target and takes the target's
  // name once whole, so that no file cut short ever has a name of the product; the name is
  // noted first, so that the undo of a killed run finds it. Nothing can be in the way in a
  // folder that this run made: looking costs a search of the whole folder per file on some
  // file systems.
  const std::string folder = FolderPart(path);
  const bool fresh = IsNewFolder(folder);
  WrittenTarget = path;
  Replacing = !fresh && FileExists(path);
  path = fresh ? NextUniqueName(folder, ".tmp") : MakeTempFileName(folder);
  Journal.WritingBeside(path, WrittenTarget, !Replacing);
}

void TSXExtractorSL::AfterWriteFile(const std::string& written, const TFileInfo& file) {
  std::string path = written;
  const bool existed = Replacing;
  TNativeFileAccess native;
  if (Writing && SetupHeader->StampFiles)
    SetFileTimes(Writing->Handle(), SetupHeader->FileStamp, 0, SetupHeader->FileStamp);
  if (Writing && !WrittenTarget.empty()) {
    // The earlier file is kept aside until the run has succeeded.
    if (Replacing) {
      if (Journal.KeepAside(WrittenTarget).empty()) RaiseCreateError(WrittenTarget);
      ::SetFileAttributesW(TWidePath(WrittenTarget), FILE_ATTRIBUTE_ARCHIVE);
    }
    // A name that the package writes twice in a folder of this run's is its own to replace;
    // elsewhere a new file takes only a name that is free.
    if (Writing->TakeName(WrittenTarget, Replacing || IsNewFolder(FolderPart(WrittenTarget)))) {
      path = WrittenTarget;
    } else if (Replacing) {
      // In use: it takes the earlier file's place at the next restart.
      LockedTempNames.Add(path);
      LockedTargets.Add(WrittenTarget);
    } else {
      RaiseCreateError(WrittenTarget);
    }
    WrittenTarget.clear();
  }
  if (RecordsFile(file)) {
    const std::string final = FinalName(path);
    // Another product may use it too: counted, and removed only by the last one to go. A
    // per-user product cannot write the machine's counts.
    if ((file.Shared || InSharedFolder(final)) && !(Header->Options2 & so2PerUser)) {
      if (Uninstall.SharedFiles.IndexOf(final) < 0) {
        CountSharedFile(final, existed);
        Uninstall.SharedFiles.Add(final);
      }
    } else {
      Uninstall.Files.Add(final);
    }
    // The product's folder: the chosen one, else that of its first recorded file's folder entry,
    // not of a sub-folder of its stored name. A later setup finds the product there.
    if (InChosenFolder(file))
      ProductFolder = TargetFolder;
    else if (ProductFolder.empty())
      ProductFolder = SetupHeader->Folders[file.FolderIndex];
  }
  WrittenBytes += static_cast<uint32_t>(file.OriginalSize);
  ExtractedFiles.Add(path);
}

std::string TSXExtractorSL::FinalName(const std::string& written) const {
  // A file in use was written under a temporary name; at the restart it takes the target's.
  const int i = LockedTempNames.IndexOf(written);
  return i >= 0 && i < LockedTargets.Count() ? LockedTargets[i] : written;
}

void TSXExtractorSL::ShowFinalNotice(bool completed) {
  if (Messages.Count() > 0 && (Header->Options2 & so2NoFinalMessage) != 0) return;
  // Files the user chose to go on without are named: the product may not work without them.
  const int id = !completed                  ? kTextSetupAborted
                 : IgnoredFiles.Count() == 0 ? kTextSetupCompleted
                                             : kTextCompletedWithout;
  const char* english = !completed ? "Setup aborted."
                        : IgnoredFiles.Count() == 0
                            ? "Setup completed."
                            : "Setup completed without these files, which could not be written:\r\n%s";
  const std::string files = IgnoredFiles.Text();
  Notify("Setup Message Code 261", ShownFormat(id, english, files.c_str()),
         completed && IgnoredFiles.Count() == 0 ? TNoticeIcon::Information : TNoticeIcon::Warning,
         Format(english, files.c_str()));
}

void TSXExtractorSL::UndoChanges() {
  const TUndoCount undone = Journal.Undo();
  if (undone.Removed + undone.Restored == 0) return;
  RecordFormat(kSummaryLabel,
               "Undone: %d files, folders and keys that the setup had made were removed, and %d "
               "files and values that it had replaced were restored.",
               undone.Removed, undone.Restored);
}

bool TSXExtractorSL::CheckAdminRights() { return SetupHeader->RequireAdmin == 0 || HasAdminAccess(); }

// An empty licence counts as accepted. The hooks' answers are not looked at here, and the second
// hook runs even after a refusal.
bool TSXExtractorSL::AcceptLicense() {
  CallHook(THook::BeforeAcceptLicense);
  const std::string& license = MessageText(20);
  const bool result = license.empty() || AskToAccept("Accept License Code 263", ExpandLineBreaks(license));
  if (!result) EndReason = TRunOutcome::Cancelled;
  CallHook(THook::AfterAcceptLicense);
  return result;
}

bool TSXExtractorSL::PrepareUninstall() {
  if ((Header->Options2 & so2Uninstall) == 0) return true;
  // The name is the registration's key and the data file's name: one that cannot be either
  // would register a product that nothing can list or remove.
  if (const std::string fault = ProductNameFault(MessageText(1)); !fault.empty()) {
    ReportErrorFormat(kSetupErrorLabel,
                      "The product's name \"%s\" %s, so the product could not be registered for "
                      "uninstall. Nothing was installed.",
                      MessageText(1).c_str(), fault.c_str());
    return false;
  }
  Uninstall.ProgramName = MessageText(1);
  // The uninstaller speaks the language of this run.
  if (ChosenLanguage >= 0) {
    const std::string& record = Header->Languages[ChosenLanguage];
    Uninstall.Texts.Add(Format("Language=%.*s", static_cast<int>(record.find(':')), record.c_str()));
  }
  for (const int id : kUninstallerTextIds)
    if (id < Messages.Count() && !Messages[id].empty())  // one line each, as the table keeps it
      Uninstall.Texts.Add(Format("%d=%s", id, ReplaceAll(Messages[id], "\r\n", "\\n").c_str()));
  Uninstall.PerUser = (Header->Options2 & so2PerUser) != 0;
  Uninstall.DisplayVersion = SetupHeader->DisplayVersion;
  Uninstall.Publisher = SetupHeader->Publisher;
  // Read by no later step: moved, not copied.
  Uninstall.RegistrationValues = std::move(SetupHeader->RegistrationValues);
  Uninstall.UninstallIcons = SetupHeader->UninstallIcon;
  Uninstall.AfterUninstall = ExpandPathMacros(SetupHeader->AfterUninstallCmd);
  Uninstall.AfterUninstallParamString = ExpandPathMacros(SetupHeader->AfterUninstallParams);
  // Without a folder of its own the data file goes into the product's folder, known once the
  // files are in (FinishInstallation).
  UninstallDataFile = ExpandPathMacros(SetupHeader->UninstallDataFolder);
  Uninstall.RegistrationName = SetupHeader->ProductCode;
  if (!FindInstalledCopy(Uninstall.KeyName(), Uninstall.PerUser, Installed)) return true;
  InstalledFound = true;
  // A package without a folder to choose keeps its own folders; a registered folder that no
  // product may take as its own (a system folder, a drive root) is not taken either.
  if (!(Header->Options1 & (soAskFolder | soDefaultFolder)) || !ProductFolderProblem(Installed.Folder).empty())
    Installed.Folder.clear();
  // The installed folder is the product's already: no numbered one is made inside it.
  if (!Installed.Folder.empty()) Header->Options1 &= ~soNumberedFolder;
  return AcceptInstalledVersion();
}

bool TSXExtractorSL::AcceptInstalledVersion() {
  const std::string& version = SetupHeader->DisplayVersion;
  // Without both versions nothing tells which is the later one.
  if (SetupHeader->AllowDowngrade || CurrentRun().Switches.AllowDowngrade || version.empty() ||
      Installed.Version.empty() || CompareVersions(version, Installed.Version) >= 0)
    return true;
  if (Ask("Setup Message Code 262", MessageText(0),
          Format("%s %s is installed, later than %s. Install the earlier version over it?", MessageText(1).c_str(),
                 Installed.Version.c_str(), version.c_str()),
          TUnattendedAnswer::Stop, "Unattended, an earlier version goes over a later one only with /ALLOWDOWNGRADE."))
    return true;
  EndReason = TRunOutcome::Cancelled;
  return false;
}

bool TSXExtractorSL::RemovePreviousVersions() {
  bool checked = false;
  for (const std::string& entry : SetupHeader->PreviousVersions) {
    const std::string name = ReplaceAll(entry, "<ProductName>", MessageText(1));
    const std::string command = TUninstallINF::GetUninstallCommand(name, (Header->Options2 & so2PerUser) != 0);
    if (!command.empty()) {
      const char* english =
          "Do you want the setup to remove the existing %s from your system before continuing? (recommended)";
      const std::string question = Format(english, name.c_str());
      // An unattended setup removes an earlier version only when the command line says so.
      const TUnattendedAnswer unattended =
          CurrentRun().Switches.RemovePrevious ? TUnattendedAnswer::Yes : TUnattendedAnswer::Stop;
      if (Ask("Setup Message Code 262", MessageText(0), ShownFormat(kTextRemovePrevious, english, name.c_str()),
              unattended,
              "An unattended setup removes an earlier version only when its command line says so: run it again "
              "with /REMOVEPREVIOUS.",
              question)) {
        // The earlier version goes only for a package that can be installed whole.
        if (!checked && !CheckEntries()) return false;
        checked = true;
        ProcessOneMessage();
        const int code = RunAndWait("", command);
        // Uninstallers that need a restart to finish say so with 3010.
        if (code != 0 && code != exitcode::kRestartRequired) {
          const char* notStarted = "%s cannot be removed: its uninstaller \"%s\" cannot be started.";
          const char* failed = "%s was not removed: its uninstaller ended with code %d.";
          if (code < 0)
            ReportError("Setup Message Code 262",
                        ShownFormat(kTextPreviousNotStarted, notStarted, name.c_str(), command.c_str()),
                        Format(notStarted, name.c_str(), command.c_str()));
          else
            ReportError("Setup Message Code 262", ShownFormat(kTextPreviousFailed, failed, name.c_str(), code),
                        Format(failed, name.c_str(), code));
          return false;
        }
        RecordFormat("Setup Message Code 262", "%s was removed by \"%s\" (exit code %d).", name.c_str(),
                     command.c_str(), code);
      }
    }
    ProcessOneMessage();
  }
  return true;
}

bool TSXExtractorSL::ProcessSetupInf() {
  // A per-user setup makes its links for its user: the all-users folders are the machine's.
  const bool perUser = (Header->Options2 & so2PerUser) != 0;
  SetupInf.SetAllUsers(!perUser);
  if (SetupHeader->SetupInfIndex == -1) return true;
  if (SetupHeader->AskAllUsers && !perUser &&
      !Ask(nullptr, ShownText(kTextConfirmCaption, "Confirmation"),
           ShownText(kTextAllUsersQuestion, "Do you want this program to be available to all users of this computer?"),
           TUnattendedAnswer::Yes))
    SetupInf.SetAllUsers(false);
  std::string path;
  GetTargetPath(SetupHeader->SetupInfIndex, path);
  if (SetupInf.Execute(path)) {
    RecordFormat(kSummaryLabel, "Setup INF: %s\r\n%s", path.c_str(), SetupInf.Done.Text().c_str());
    return true;
  }
  ReportError(kSetupInfLabel, SetupInf.Failure);
  return false;
}

bool TSXExtractorSL::ExtraStep() { return true; }

bool TSXExtractorSL::UpdateSignatures() {
  // The list is the machine's, in its system folder: a per-user setup leaves it alone.
  if (Header->Options2 & so2PerUser) return true;
  TSignatureList list(config::kSignaturePassword, ExpandPathMacros);
  if (list.Load("") == TSignatureList::TLoadResult::Unreadable) {
    // Rewriting it would lose every other program's entries.
    Record(kSignatureListLabel,
           "The signature list cannot be read; it was left as it is, and the programs of "
           "this setup were not added to it.");
    return true;
  }
  {
    TNativeFileAccess native;
    for (const std::string& path : ExtractedFiles)
      if (IsExecutableFile(path) && LockedTempNames.IndexOf(path) < 0) list.AddFile(path);
    // A file that waits for the restart is filed under the name it will have.
    for (int i = 0; i < LockedTargets.Count() && i < LockedTempNames.Count(); ++i)
      if (IsExecutableFile(LockedTargets[i])) list.AddFile(LockedTempNames[i], LockedTargets[i]);
  }
  try {
    Journal.KeepCopy(list.FileName());
    list.Save("");
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& error) {
    RecordFormat(kSignatureListLabel, "The signature list cannot be saved: %s", error.what());
  }
  return true;
}

bool TSXExtractorSL::ExecuteCommand() {
  bool ok = CallHook(THook::BeforeExecuteCommand);
  bool& reboot = CurrentRun().RebootRequired;
  reboot = LockedTempNames.Count() > 0;
  if (reboot) {
    if (!ScheduleReplacements(LockedTempNames, LockedTargets)) {
      // Nothing would replace them: the copies go, the old files stay.
      reboot = false;
      const std::string targets = LockedTargets.Text();
      DiscardLockedCopies();
      ReportError("Locked Files Code 260",
                  Format("Some files are in use and could not be scheduled for replacement at the next restart:\r\n%s",
                         targets.c_str()));
      return false;
    }
    ReplacementsScheduled = true;
    Notify("Locked Files Code 260",
           "The files were extracted successfully.\r\n\r\nSome files are in use by the "
           "system; they will be updated when you restart the computer.");
  } else if (ok && (Header->Options1 & soRunCommand)) {
    const std::string command = ExpandPathMacros(SetupHeader->Command);
    // The parameters reach the program as the package wrote them: separate arguments.
    const std::string params = ExpandPathMacros(SetupHeader->CommandParams);
    const char* outcome = "started";
    int code = 0;
    if (Header->Options1 & soWaitForCommand) {
      code = RunAndWait(command, params);
      outcome = code < 0 ? "not started: it cannot be run" : "started; it ended with code %d";
    } else if (HasExtension(SetupHeader->Command, ".exe")) {
      if (!RunProgram(command, params)) outcome = "not started: it cannot be run";
    } else if (const std::string classic = ClassicPath(command);
               reinterpret_cast<INT_PTR>(::ShellExecuteW(
                   nullptr, L"open", TWide(classic.empty() ? command : classic),
                   params.empty() ? nullptr : static_cast<const wchar_t*>(TWide(params)), nullptr, SW_SHOWNORMAL)) <=
               32) {
      outcome = "not started: nothing opens it";
    }
    // The outcome is a format of its own: the exit code goes into it.
    Record(kSummaryLabel, Format("Command: \"%s\"%s%s (%s)", command.c_str(), params.empty() ? "" : " ", params.c_str(),
                                 Format(outcome, code).c_str()));
  }
  if (ok) ok = CallHook(THook::AfterExecuteCommand);
  return ok;
}

void TSXExtractorSL::DiscardLockedCopies() {
  if (ReplacementsScheduled) return;
  DiscardReplacements(LockedTempNames);
  LockedTempNames.Clear();
  LockedTargets.Clear();
}

bool TSXExtractorSL::DeleteTempFiles() {
  CallHook(THook::BeforeDeleteTempFiles);
  DeleteTempFilesQuietly();
  CallHook(THook::AfterDeleteTempFiles);
  return true;
}

void TSXExtractorSL::DeleteTempFilesQuietly() {
  if ((Header->Options1 & soDeleteTempFolder) && SetupHeader->TempFolderIndex != -1)
    AddFolderTargets(SetupHeader->TempFolderIndex, TempFiles);
  TNativeFileAccess native;
  for (const std::string& file : TempFiles) ::DeleteFileW(TWidePath(file));
  TempFiles.Clear();
}

void TSXExtractorSL::AddFolderTargets(int32_t folderIndex, TStringList& list) {
  for (size_t i = 0; i < Header->Files.size(); ++i) {
    if (Header->Files[i]->FolderIndex != folderIndex) continue;
    std::string path;
    GetTargetPath(static_cast<int>(i), path);
    list.Add(std::move(path));
  }
}

bool TSXExtractorSL::CopySetupProgram() {
  if (SourcePath.empty()) SourcePath = GetProgramPath();
  if (!HasExtension(SourcePath, ".exe")) return true;
  SetupHeader->SetupCopyPath =
      ExpandPathMacros(ReplaceAll(SetupHeader->SetupCopyPath, "<ProductName>", MessageText(1)));
  SetupHeader->SetupCopyKey = ReplaceAll(SetupHeader->SetupCopyKey, "<ProductName>", MessageText(1));
  const std::string& copy = SetupHeader->SetupCopyPath;
  // Made before the commit, each change in the journal: a copy that cannot be kept fails the
  // run and is undone with the rest.
  const char* failed = nullptr;
  TStringList made;
  const bool folderMade = MakeFolders(FolderPart(copy), made);
  NoteMadeFolders(made, false);
  if (!folderMade) {
    failed = "its folder cannot be created";
  } else {
    Journal.KeepCopy(copy);
    if (!::CopyFileW(TWidePath(SourcePath), TWidePath(copy), FALSE)) {
      failed = "the setup program cannot be copied there";
    } else {
      SetFileTimes(copy, SetupHeader->FileStamp, 0, SetupHeader->FileStamp);
      TRegistry registry;
      registry.SetRootKey(HKEY_CURRENT_USER);
      try {
        if (!registry.OpenKey(SetupHeader->SetupCopyKey, true))
          failed = "its registry key cannot be written";
        else
          registry.WriteString("", copy);
      } catch (const ERegistryException&) {
        failed = "its registry key cannot be written";
      }
    }
  }
  if (!failed) return true;
  ReportErrorFormat(kSetupErrorLabel, "The setup program's copy \"%s\" (keep_copy_path) cannot be kept: %s.",
                    copy.c_str(), failed);
  return false;
}

bool TSXExtractorSL::InstallComponents() {
  if (SetupHeader->ComponentFolderIndex == -1) return true;
  Components.Clear();
  AddFolderTargets(SetupHeader->ComponentFolderIndex, Components);
  if (Components.Count() == 0) return true;
  RunWithProgress(MessageText(0), ShownText(kTextInstallingComponents, "Installing components. Please wait..."), false,
                  [this](TProgressDlg* dialog) { RunComponents(dialog); });
  return true;
}

void TSXExtractorSL::RunComponents(TProgressDlg* dialog) {
  const int step = 100 / Components.Count();
  for (int a = 0; a < Components.Count(); ++a) {
    if (dialog) {
      dialog->SetProgress(a * step + 5);
      ProcessOneMessage();
    }
    RunComponent(Components[a]);
    if (SetupHeader->DeleteComponents) ::DeleteFileW(TWidePath(Components[a]));
  }
  if (dialog) dialog->Finish(true);
}

void TSXExtractorSL::RunComponent(const std::string& path) {
  if (path.empty() || ::GetFileAttributesW(TWidePath(path)) == INVALID_FILE_ATTRIBUTES) return;
  // The shell starts no program by the long form: a longer path goes by its short name.
  const std::string classic = ClassicPath(path);
  const TWide file(classic.empty() ? path : classic);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = file;
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info) || info.hProcess == nullptr) return;
  THandle process(info.hProcess);
  // The handle is signalled when the program ends, whatever exit code it chose.
  while (::WaitForSingleObject(process.Get(), 100) == WAIT_TIMEOUT) ProcessOneMessage();
  process.Close();
  ::Sleep(1000);
}

bool TSXExtractorSL::Run() {
  // A setup or uninstaller that was killed half-way is undone before anything else changes.
  RecoverAbandonedRuns();
  if (!CheckAdminRights()) {
    Notify("Setup Message Code 753",
           "To install this program you need administrator rights.\r\nPlease log on to the system as an "
           "administrator, then run the setup again.",
           TNoticeIcon::Warning);
    EndReason = TRunOutcome::NoAdminRights;
    ShowFinalNotice(false);
    return false;
  }
  bool ok = false;
  try {
    ok = RunSteps();
    CallHook(THook::BeforeDeleteTempFiles);
    DeleteTempFiles();
    CallHook(THook::AfterDeleteTempFiles);
    if (ok) ok = FinishInstallation();
    if (!ok) {
      DiscardLockedCopies();
      UndoChanges();
    }
  } catch (...) {
    // Clean-up without the plug-in: a hook may be what ended the run.
    DeleteTempFilesQuietly();
    DiscardLockedCopies();
    UndoChanges();
    throw;
  }
  ShowFinalNotice(ok);
  CallHook(THook::BeforeTerminate);
  if (CurrentRun().RebootRequired) OfferRestart();
  return ok;
}

bool TSXExtractorSL::RunSteps() {
  if (!(CallHook(THook::BeforeExecute) && CallHook(THook::BeforeGetPassword))) return false;
  if (!AskPassword()) {
    EndReason = TRunOutcome::Cancelled;
    return false;
  }
  if (!(CallHook(THook::AfterGetPassword) && AcceptLicense() && PrepareUninstall() && ChooseTasks() &&
        RemovePreviousVersions()))
    return false;
  if (!CurrentRun().Switches.TargetFolder.empty() && !UseGivenTargetFolder()) return false;
  // The client DLL may choose the folder in BeforeGetTargetFolder; it is told the given one, else
  // the installed copy's, which counts as its choice only when it gives another.
  const bool given = !TargetFolder.empty();
  if (!given && !InstalledFolder().empty()) TargetFolder = WithTrailingBackslash(InstalledFolder());
  const std::string chosen = ClientDll->CallHookWithText(THook::BeforeGetTargetFolder, TargetFolder);
  if (!chosen.empty() && (given || chosen != TargetFolder))
    TargetFolder = chosen;
  else if (!AskTargetFolder())
    return false;
  SetTargetDir(TargetFolder);
  return CallHook(THook::AfterGetTargetFolder) && CallHook(THook::BeforeExtractFiles) && ExtractWithProgress() &&
         RecordFilesWritten() && CallHook(THook::AfterExtractFiles) && ExtraStep() && ProcessSetupInf() &&
         UpdateSignatures();
}

bool TSXExtractorSL::RecordFilesWritten() {
  // As a double: the system's formatter takes no 64-bit integer that every version knows.
  std::string text = Format(
      "Target folder: %s\r\nFiles written: %d (%.0f bytes)\r\nSkipped by the client DLL: %d\r\n%sIn use, to be "
      "replaced at the next restart: %d\r\n%sNot written, Ignore chosen after an error: %d\r\n%s",
      TargetFolder.empty() ? "none" : TargetFolder.c_str(), ExtractedFiles.Count(), static_cast<double>(WrittenBytes),
      SkippedFiles.Count(), SkippedFiles.Text().c_str(), LockedTargets.Count(), LockedTargets.Text().c_str(),
      IgnoredFiles.Count(), IgnoredFiles.Text().c_str());
  text.erase(text.find_last_not_of("\r\n") + 1);
  Record(kSummaryLabel, text);
  return true;
}

bool TSXExtractorSL::UseGivenTargetFolder() {
  const std::string given = ExpandPathMacros(CurrentRun().Switches.TargetFolder);
  const std::string folder = FullPathName(given);
  const bool chosenFolderUsed =
      SetupHeader->Folders.Count() == 0 || std::any_of(Header->Files.begin(), Header->Files.end(),
                                                       [this](const auto& file) { return InChosenFolder(*file); });
  // A product of its own goes into a folder of its own: never over the system's, a folder that
  // others share, or a whole drive.
  std::string refused = TargetFolderProblem(given);
  if (refused.empty() && !folder.empty()) refused = ProductFolderProblem(folder);
  const char* problem = nullptr;
  if (!refused.empty())
    problem = refused.c_str();
  else if (folder.empty())
    problem = "is not a folder name";
  else if (!chosenFolderUsed)
    problem = "cannot be used: this package installs every file into a folder of its own";
  TStringList made;
  if (!problem && !MakeFolders(folder, made))
    problem = "cannot be created";
  else if (!problem && !TestFolderWrite(folder))
    problem = "cannot be written";
  if (problem) {
    for (int i = made.Count() - 1; i >= 0; --i) ::RemoveDirectoryW(TWidePath(made[i]));
    ReportErrorFormat(kCommandLineLabel, "The target folder \"%s\" %s.", given.c_str(), problem);
    return false;
  }
  NoteMadeFolders(made, RecordsChosenFolder());
  // As a chosen folder: with its backslash, without the numbered sub-folder.
  TargetFolder = folder;
  if (TargetFolder.back() != '\\') TargetFolder += '\\';
  return true;
}

void TSXExtractorSL::ReplaceInstalledCopy(const std::string& dataFile) {
  if (!InstalledFound) return;
  // A data file that is gone went with its copy (an earlier version's uninstaller ran); one that
  // is not what its registration says names nothing to act on.
  const bool recorded = Installed.Recorded && FileExists(Installed.DataFile);
  if (!recorded) {
    Installed.Files.Clear();
    Installed.Folders.Clear();
  } else if (!SameText(Installed.DataFile, dataFile)) {
    Installed.Files.Add(Installed.DataFile);
  }
  // A product renamed since: its icon entry goes with its old name, as the uninstall would take it.
  if (!Uninstall.PerUser && !Installed.Name.empty() && !SameText(Installed.Name, Uninstall.ProgramName)) {
    const std::string icons = UninstallIconsFile();
    Journal.KeepCopy(icons);
    WriteProfileText(icons, "Uninstall Icons", Installed.Name.c_str(), nullptr);
    FlushIniFile(icons);
  }
  int removed = 0;
  TNativeFileAccess native;
  for (const std::string& file : Installed.Files) {
    // What this version installed again stays; what it no longer ships, or all of a copy that
    // moved, goes, kept aside until the commit.
    if (Uninstall.Files.IndexOf(file) >= 0 || Uninstall.SharedFiles.IndexOf(file) >= 0 || SameText(file, dataFile))
      continue;
    if (FileExists(file) && (Journal.KeepAside(file).empty() || !::DeleteFileW(TWidePath(file)))) {
      // Recorded still, for the uninstall to remove.
      if (!SameText(file, Installed.DataFile)) Uninstall.Files.Add(file);
      continue;
    }
    ++removed;
  }
  // Every folder that either version made, so that the uninstall removes them all (deepest
  // first, whatever their order).
  for (const std::string& folder : Installed.Folders)
    if (Uninstall.Folders.IndexOf(folder) < 0) Uninstall.Folders.Add(folder);
  RecordFormat(kSummaryLabel, "Installed over version %s, registered with \"%s\": %d of its files were removed%s.",
               Installed.Version.c_str(), Installed.DataFile.c_str(), removed,
               recorded ? "" : " (its data file is gone or not the one registered)");
}

void TSXExtractorSL::RemoveEmptyInstalledFolders() {
  // Children after their parents in the list: from its end, the deepest first; a folder that
  // holds anything stays.
  TNativeFileAccess native;
  for (int i = Installed.Folders.Count() - 1; i >= 0; --i) ::RemoveDirectoryW(TWidePath(Installed.Folders[i]));
}

bool TSXExtractorSL::FinishInstallation() {
  // What an earlier run of the product left to replace at the restart, as its registration
  // says before this run's takes its place.
  TStringList earlier;
  // The registration names the data file: it is written only after the data file was.
  if (Header->Options2 & so2Uninstall) {
    earlier = RegisteredReplacements(Uninstall.PerUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE,
                                     TUninstallINF::RegistrationKey(Uninstall.KeyName()));
    for (int i = 0; i < LockedTempNames.Count() && i < LockedTargets.Count(); ++i)
      Uninstall.RestartReplacements.Add(Format("%s|%s", LockedTempNames[i].c_str(), LockedTargets[i].c_str()));
    if (!ProductFolder.empty()) Uninstall.InstallLocation = StripTrailingBackslash(ProductFolder);
    // Expanded once more: "<TargetDir>" is known only now.
    Uninstall.AfterUninstall = ExpandPathMacros(Uninstall.AfterUninstall);
    Uninstall.AfterUninstallParamString = ExpandPathMacros(Uninstall.AfterUninstallParamString);
    const std::string folder = ExpandPathMacros(UninstallDataFile.empty() ? ProductFolder : UninstallDataFile);
    // Never a relative name: it would land in whatever folder the setup was started from.
    if (folder.size() < 3 || !(folder[1] == ':' || (folder[0] == '\\' && folder[1] == '\\'))) {
      ReportError(kSetupErrorLabel,
                  "The package names no folder for its uninstall data file, and installs no file "
                  "into a folder of the product's. Nothing was installed.");
      return false;
    }
    const std::string dataFile = JoinPath(folder, Format("%s.del", MessageText(1).c_str()));
    // A data folder that the setup makes goes with the product, once the data file has gone.
    TStringList made;
    if (MakeFolders(FolderPart(dataFile), made)) NoteMadeFolders(made, true);
    ReplaceInstalledCopy(dataFile);
    Journal.KeepCopy(dataFile);
    Uninstall.SaveToFile(dataFile);
    RecordFormat(kSummaryLabel, "Registered for uninstall as \"%s\", with the uninstall data file \"%s\".",
                 Uninstall.KeyName().c_str(), dataFile.c_str());
  }
  if (SetupHeader->KeepSetupCopy && !CopySetupProgram()) return false;
  // Installed: what it replaced goes; from here nothing is undone.
  Journal.Commit();
  // Left waiting, the earlier run's files would replace at the restart what this run installed
  // (a name of this run's own, made anew, is no longer that run's).
  for (int i = earlier.Count() - 1; i >= 0; --i)
    if (LockedTempNames.IndexOf(earlier[i]) >= 0) earlier.Delete(i);
  if (const int taken = CancelRestartReplacements(earlier))
    RecordFormat(kSummaryLabel,
                 "Taken back: %d files that an earlier setup of the product had left to replace at "
                 "the restart.",
                 taken);
  RemoveEmptyInstalledFolders();
  InstallComponents();
  const bool ok = ExecuteCommand();
  if (ok) CallHook(THook::AfterExecute);
  return ok;
}

}  // namespace sx
