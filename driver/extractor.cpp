#include "driver/extractor.h"

#include <cfenv>
#include <cmath>

#include "common/diagnostic_log.h"
#include "common/folder_helpers.h"
#include "common/text_helpers.h"
#include "common/window_helpers.h"
#include "driver/run_state.h"
#include "rtl/format.h"
#include "storage/message_table.h"
#include "storage/password_check.h"
#include "ui/folder_browser.h"

namespace sx {

TSXExtractor::~TSXExtractor() {
  if (SourceModuleLoaded) ::FreeLibrary(SourceModule);
}

std::unique_ptr<TSXHeader> TSXExtractor::CreateHeader() { return std::make_unique<TSXHeader>(); }

std::string TSXExtractor::MessageText(int index) const { return Messages.Strings(index); }

bool TSXExtractor::OpenSource(const std::string& modulePath) {
  SourcePath = modulePath;
  if (modulePath.empty()) {
    SourceModule = ::GetModuleHandleA(nullptr);
    return true;
  }
  SourceModule = ::LoadLibraryExA(modulePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  SourceModuleLoaded = SourceModule != nullptr;
  return SourceModuleLoaded;
}

bool TSXExtractor::ReadHeader() { return Header->LoadFromStream(*Source); }

bool TSXExtractor::ReadStorage(TStream& stream) {
  Source = &stream;
  bool ok = ReadHeader();
  if (ok) ok = ReadMessageTable(stream, Messages);
  if (!ok) {
    if (SilentMode)
      LogMessage(8, "Initialization Code 258", "Error");
    else
      ::MessageBoxA(nullptr, "Invalid file format.", "Error", MB_ICONERROR | MB_SETFOREGROUND);
  }
  return ok;
}

bool TSXExtractor::Welcome() {
  const std::string text = ExpandLineBreaks(MessageText(3));
  if (text.empty() || text == ".") return true;
  if (SilentMode) {
    LogMessage(0, "Welcome Message Code 259", text);
    return true;
  }
  return ::MessageBoxA(nullptr, text.c_str(), MessageText(2).c_str(),
                       MB_OKCANCEL | MB_ICONQUESTION | MB_SETFOREGROUND | MB_TOPMOST) == IDOK;
}

bool TSXExtractor::CheckPassword(const std::string& candidate) {
  if (PasswordMatches(*Header, candidate)) {
    Password = candidate;
    return true;
  }
  ::MessageBeep(1);
  return false;
}

bool TSXExtractor::AskPassword() {
  if ((Header->Options1 & soPassword) == 0) {
    Password.clear();
    return true;
  }
  return PasswordDlg(MessageText(9), MessageText(10), MessageText(11), MessageText(15), MessageText(14),
                     [this](const std::string& candidate) { return CheckPassword(candidate); });
}

bool TSXExtractor::AskTargetFolder() {
  bool result = true;
  if ((Header->Options1 & soAskFolder) && !SilentMode) {
    for (;;) {
      ProcessOneMessage();
      if (BrowseForFolder(nullptr, MessageText(5), MessageText(6), TargetFolder, MessageText(15), MessageText(14))) {
        if (!TargetFolder.empty() && TargetFolder.back() != '\\') TargetFolder += '\\';
        const std::string format = MessageText(21);
        if ((Header->Options1 & soNumberedFolder) && !format.empty()) {
          int n = 1;
          while (FolderExists(TargetFolder + FormatInteger(format, n))) ++n;
          TargetFolder += FormatInteger(format, n) + "\\";
        }
        break;
      }
      if (::MessageBoxA(nullptr, MessageText(8).c_str(), MessageText(0).c_str(),
                        MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND | MB_TOPMOST) == IDYES) {
        result = false;
        break;
      }
    }
  }
  return result;
}

bool TSXExtractor::ExtractWithProgress() {
  if (SilentMode) {
    ExtractFiles(nullptr);
    return true;
  }
  auto work = [this](TDialogObj& dialog) { ExtractFiles(static_cast<TProgressDlg*>(&dialog)); };
  return (new TProgressDlg(nullptr, MessageText(0), MessageText(4), MessageText(14), work, true))->Execute();
}

int RoundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

std::string WriteFailureText(const std::string& path) {
  return ReplaceAll(
      ExpandLineBreaks("Cannot write to file:\\n\"%s\"\\n\\nPossible reasons:\\n1. Disk is full or inaccessible.\\n"
                       "2. The file is in use by system or another program.\\n3. Source data is corrupted.\\n\\n"
                       "TIP: If disk is accessible and has enough free \\nspace, try to restart your machine, then "
                       "try\\nagain. If the problem persists, please\\ncontact the product vendor."),
      "%s", path);
}

}  // namespace sx
