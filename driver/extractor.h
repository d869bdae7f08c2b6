// The plain extractor: reads a package, asks for its password and target folder, and extracts
// its files. The setup extractor builds on it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "common/exit_code.h"
#include "common/setup_switches.h"
#include "rtl/stream.h"
#include "rtl/string_list.h"
#include "storage/sx_header.h"
#include "ui/setup_dialogs.h"

namespace sx {

class TTargetFile;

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

  // The operations, declared in their slot order (the order of the virtual table; the number
  // beside each is its slot). The setup extractor makes those that only it can (= 0).
  //
  // Per file, while extracting:
  // Makes ready the place that Path names (its folders); false skips the file.
  virtual bool PrepareTarget(std::string& path, const TFileInfo& file) = 0;  // 0
  // Just before the file is written: Path becomes the name that it is written under.
  virtual void BeforeWriteFile(std::string& path) = 0;  // 1
  // The file at Path is whole; it is still open, as Writing (none when called from elsewhere).
  virtual void AfterWriteFile(const std::string& path, const TFileInfo& file) = 0;  // 2
  // The header class this extractor reads (the setup extractor's carries the setup part).
  virtual std::unique_ptr<TSXHeader> CreateHeader() = 0;  // 3
  // Writes every file of the table, reporting to Dialog (none: no progress shown).
  virtual void ExtractFiles(TProgressDlg* dialog);  // 4
  // Decodes to nowhere every entry that only its decoding checks (each solid block once, each
  // of its files' sizes against its entry); false (told) when one is damaged. Before anything is removed for the
  // package: an upgrade that cannot finish keeps the version that works.
  bool CheckEntries();
  // Where entry Index goes: its folder joined with its stored name.
  virtual void GetTargetPath(int index, std::string& path) = 0;  // 5
  //
  // The run's steps, in the order Run takes them; each answers false to end the run:
  // Opens the module whose package is read (empty: this program).
  virtual bool OpenSource(const std::string& modulePath);  // 6
  // Reads the header and the message table from Stream, which stays the source of the data.
  virtual bool ReadStorage(TStream& stream);  // 7
  // Shows the welcome text, unless the package has none; false when the user declines.
  virtual bool Welcome() = 0;  // 8
  // Why the file of the source module is not what was built (its image checksum), or empty.
  std::string ImageDamage() const;
  // Two entries that install one file (part of ReadStorage, before the target folder is known:
  // those of the chosen folder are compared by their names alone), or empty.
  std::string DuplicateDamage();
  // Reads the header from Source (part of ReadStorage).
  virtual bool ReadHeader();  // 9
  // For an encrypted package: asks (or takes from the command line) the password.
  virtual bool AskPassword();  // 10
  // Decides the target folder: asked, given on the command line, or numbered.
  virtual bool AskTargetFolder();  // 11
  // Extracts the files under the progress window and reports the outcome.
  virtual bool ExtractWithProgress();  // 12
  // The whole sequence; each extractor class has its own.
  virtual bool Run() = 0;  // 13

  // Takes the texts of the language to show (the command line's, else the user's, else the
  // first) into Messages, for every window of the run; part of ReadStorage.
  void ChooseTexts();
  // Entry Index of the message table; beyond the table raises EListError.
  const std::string& MessageText(int index) const;
  // True (and the password kept for decoding) when Candidate opens the package.
  bool CheckPassword(const std::string& candidate);
  // Takes Candidate (UTF-8) as the password when it is this package's; no sound when not.
  bool TakePassword(const std::string& candidate);
  // The bytes of Password that the package was keyed with; empty when it cannot have them.
  std::string PasswordKey(const std::string& password) const;

  TStream* Source = nullptr;
  TStringList Messages;
  std::string TargetFolder;
  std::string SourcePath;
  std::unique_ptr<TSXHeader> Header;
  HMODULE SourceModule = nullptr;
  // Why the run ends when a step answers false; steps that end it for another reason than a
  // failure (the user's cancel, missing rights) say so here.
  TRunOutcome EndReason = TRunOutcome::Failed;
  // Files that could not be written and that the user chose to go on without (Ignore).
  TStringList IgnoredFiles;
  // The language of Messages as the log names it ("de (0x0407)"); empty for a package that
  // names none.
  std::string Language;
  int ChosenLanguage = -1;  // its index in Header->Languages
  // The file that the extraction loop has written, while AfterWriteFile names it.
  TTargetFile* Writing = nullptr;

 protected:
  TSXExtractor() = default;
  // Runs once the header exists.
  virtual void OnCreated() {}

 private:
  std::string password_;
  bool sourceModuleLoaded_ = false;
};

// The label of an error that no step has a label of its own for.
inline constexpr const char* kSetupErrorLabel = "Setup Error Code 264";

// The write-failure message with the target path filled in, line breaks expanded.
std::string WriteFailureText(const std::string& path);
// Halves go to the even neighbour, as the processor rounds by default.
int RoundHalfEven(double value);
// ReportError and Record of a formatted text: the text is made here, not at every call.
void ReportErrorFormat(const char* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
void RecordFormat(const char* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
// ReportCommandLineError of a formatted text.
[[noreturn]] void ReportCommandLineErrorFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sx
