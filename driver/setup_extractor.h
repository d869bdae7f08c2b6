// The setup extractor: the plain extractor plus everything a setup needs.
#pragma once

#include <string>
#include <vector>

#include "driver/extractor.h"
#include "hooks/client_dll.h"
#include "rtl/win_handles.h"
#include "system/installed_copy.h"
#include "system/journal.h"
#include "system/run_guard.h"
#include "system/setup_inf.h"
#include "system/uninstall_inf.h"

namespace sx {

class TSXExtractorSL : public TSXExtractor {
 public:
  ~TSXExtractorSL() override;

  bool PrepareTarget(std::string& path, const TFileInfo& file) override;
  void BeforeWriteFile(std::string& path) override;
  void AfterWriteFile(const std::string& path, const TFileInfo& file) override;
  std::unique_ptr<TSXHeader> CreateHeader() override;
  void GetTargetPath(int index, std::string& path) override;
  bool ReadHeader() override;
  bool ReadStorage(TStream& stream) override;
  bool Welcome() override;
  bool AskTargetFolder() override;
  bool Run() override;
  // Slots 14 to 21.
  virtual bool ExecuteCommand();
  virtual bool DeleteTempFiles();
  virtual bool CheckAdminRights();
  virtual bool AcceptLicense();
  virtual bool ProcessSetupInf();
  virtual bool PrepareUninstall();
  virtual bool RemovePreviousVersions();
  virtual bool ExtraStep();

  // The folder of the copy of this product that is installed already (empty when none is, or
  // when the package has no folder to choose): the folder step starts there, and a setup
  // without /DIR= installs over it.
  const std::string& InstalledFolder() const;
  // The folder that the folder step starts from: the installed copy's, else the default one.
  std::string OfferedFolder() const;
  // Whether this version may go over the installed one: a later one is replaced only when the
  // user says so, /ALLOWDOWNGRADE or the package allows it.
  bool AcceptInstalledVersion();

  // "Setup completed." or "Setup aborted.", unless the package asks for no final notice.
  void ShowFinalNotice(bool completed);

  bool CopySetupProgram();
  bool UpdateSignatures();
  bool InstallComponents();
  void RunComponents(TProgressDlg* dialog);
  void RunComponent(const std::string& path);

  TStringList TempFiles;
  TSXHeaderSL* SetupHeader = nullptr;
  bool ClientDllExternal = false;
  std::string ClientDllPath;
  std::string DialogLibPath;
  std::string UninstallDataFile;
  bool DialogLibLoaded = false;
  std::unique_ptr<TClientDll> ClientDll = std::make_unique<TClientDll>();
  TUninstallINF Uninstall;
  TSetupInfFile SetupInf;
  TStringList ExtractedFiles;
  TStringList Components;
  // The name that the file being written under a temporary one takes once it is whole, and
  // whether a file of that name is there (kept aside, then replaced).
  std::string WrittenTarget;
  bool Replacing = false;
  // Held for the whole run: one setup or uninstaller at a time.
  TRunGuard Guard;
  TStringList LockedTempNames;
  TStringList LockedTargets;
  // What the summary tells: files the client DLL skipped, and the bytes written.
  TStringList SkippedFiles;
  uint64_t WrittenBytes = 0;
  // The folder that the registration names as the product's.
  std::string ProductFolder;
  // What this run changed, undone when it does not succeed.
  TJournal Journal;
  // The copy of this product found registered, and whether one was.
  TInstalledCopy Installed;
  bool InstalledFound = false;

 protected:
  friend class TSXExtractor;
  TSXExtractorSL() = default;
  void OnCreated() override;
  // Calls the client DLL's hook; true when there is none, EAbort when it answers false.
  bool CallHook(THook hook) { return ClientDll->CallHook(hook); }
  bool FolderRecorded(int32_t folderIndex) const;
  // Whether the files of the chosen folder, and the folders made for them, are recorded: they
  // are whenever the package registers an uninstaller.
  bool RecordsChosenFolder() const;
  // Whether File goes to the chosen folder: it names none of the package's folders.
  bool InChosenFolder(const TFileInfo& file) const;
  bool RecordsFile(const TFileInfo& file) const;

 private:
  static bool ClientDllExternalName();
  // The name a written file will have once the files in use are replaced.
  std::string FinalName(const std::string& written) const;
  // /TASKS= names only tasks of the package; else a command-line error ends the run.
  void CheckTaskSwitch();
  // The tasks this run applies, before anything changes (driver/setup_tasks.cpp).
  bool ChooseTasks();
  // The steps up to the signature list; false when one of them ended the run.
  bool RunSteps();
  // Logs how many files went where, and which were skipped or wait for the restart.
  bool RecordFilesWritten();
  // The command line's target folder, made and checked; false (told) when it cannot be used.
  bool UseGivenTargetFolder();
  // What only a good run does: the registration, the kept copy, the components, the command.
  bool FinishInstallation();
  // Before the data file is written: the installed copy's files that this run did not write
  // go (kept aside until the commit), and its folders join the data file's.
  void ReplaceInstalledCopy(const std::string& dataFile);
  // After the commit: the installed copy's folders that were left empty.
  void RemoveEmptyInstalledFolders();
  void DeleteTempFilesQuietly();
  // Adds to List the target of every entry of folder entry FolderIndex.
  void AddFolderTargets(int32_t folderIndex, TStringList& list);
  // Removes the copies written under temporary names unless the restart will swap them in.
  void DiscardLockedCopies();
  // Undoes what the run changed, unless it succeeded.
  void UndoChanges();

  // The private folder that the unpacked DLLs go to.
  std::string UnpackFolder;
  // Whether this run created Folder (with its backslash): nothing of the past is in it.
  bool IsNewFolder(const std::string& folder) const;
  // Makes Folder and its missing parents; a drive path lists those it made in Made.
  static bool MakeFolders(const std::string& folder, TStringList& made);
  // Folders that this run made: nothing of the past is in them; Recorded for the uninstaller.
  void NoteMadeFolders(const TStringList& made, bool recorded);
  // The folders that this run created, lower case, with their backslash, sorted.
  std::vector<std::string> NewFolders;
  bool ReplacementsScheduled = false;
};

}  // namespace sx
