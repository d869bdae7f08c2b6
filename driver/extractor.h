// The plain extractor: reads a package, asks for its password and target folder, and extracts
// its files. The setup extractor builds on it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "common/exit_code.h"
#include "rtl/stream.h"
#include "rtl/string_list.h"
#include "storage/sx_header.h"
#include "ui/setup_dialogs.h"

namespace sx {

class TSXExtractor {
 public:
  TSXExtractor(const TSXExtractor&) = delete;
  TSXExtractor& operator=(const TSXExtractor&) = delete;
  virtual ~TSXExtractor();

  // Creates an extractor of class T, whose header comes from its CreateHeader.
  template <typename T>
  static std::unique_ptr<T> New() {
    std::unique_ptr<T> extractor(new T());
    extractor->Header = extractor->CreateHeader();
    extractor->OnCreated();
    return extractor;
  }

  // Virtual operations in slot order.
  virtual bool PrepareTarget(std::string& path, const TFileInfo& file);  // 0
  virtual void BeforeWriteFile(std::string& path);                       // 1
  virtual void AfterWriteFile(const std::string& path, const TFileInfo& file);  // 2
  virtual std::unique_ptr<TSXHeader> CreateHeader();                     // 3
  virtual void ExtractFiles(TProgressDlg* dialog);                       // 4
  virtual void GetTargetPath(int index, std::string& path);              // 5
  virtual bool OpenSource(const std::string& modulePath);                // 6
  virtual bool ReadStorage(TStream& stream);                             // 7
  virtual bool Welcome();                                                // 8
  virtual bool ReadHeader();                                             // 9
  virtual bool AskPassword();                                            // 10
  virtual bool AskTargetFolder();                                        // 11
  virtual bool ExtractWithProgress();                                    // 12
  virtual bool Run() = 0;                                                // 13

  // Entry Index of the message table; beyond the table raises EListError.
  std::string MessageText(int index) const;
  bool CheckPassword(const std::string& candidate);

  TStream* Source = nullptr;
  std::string Password;
  TStringList Messages;
  std::string TargetFolder;
  bool SourceModuleLoaded = false;
  std::string SourcePath;
  std::unique_ptr<TSXHeader> Header;
  HMODULE SourceModule = nullptr;
  // Why the run ends when a step answers false; steps that end it for another reason than a
  // failure (the user's cancel, missing rights) say so here.
  TRunOutcome EndReason = TRunOutcome::Failed;

 protected:
  TSXExtractor() = default;
  // Runs once the header exists.
  virtual void OnCreated() {}
};

// The label of an error that no step has a label of its own for.
inline constexpr const char* kSetupErrorLabel = "Setup Error Code 264";
// The label of what the command line asked for and could not be done.
inline constexpr const char* kCommandLineLabel = "Command Line Code 268";

// The write-failure message with the target path filled in, line breaks expanded.
std::string WriteFailureText(const std::string& path);
// Halves go to the even neighbour, as the processor rounds by default.
int RoundHalfEven(double value);

}  // namespace sx
