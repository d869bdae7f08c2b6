// The extraction loop and the base extractor's per-file operations.
#include <windows.h>

#include <memory>

#include "common/diagnostic_log.h"
#include "common/folder_helpers.h"
#include "common/text_helpers.h"
#include "common/window_helpers.h"
#include "driver/extractor.h"
#include "driver/run_state.h"
#include "rtl/exceptions.h"
#include "rtl/file_stream.h"
#include "storage/decode_file.h"
#include "storage/virtual_memory_stream.h"
#include "system/file_helpers.h"

namespace sx {

namespace {

constexpr int32_t kStagingGranularity = 4 << 20;

// Deletes a temporary file however the attempt ends.
class TTempFileGuard {
 public:
  explicit TTempFileGuard(std::string path) : path_(std::move(path)) {}
  ~TTempFileGuard() { ::DeleteFileA(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

void TSXExtractor::GetTargetPath(int index, std::string& path) { path = JoinPath(TargetFolder, Header->GetFile(index).Name); }

bool TSXExtractor::PrepareTarget(std::string& path, const TFileInfo&) {
  ForceFolders(FolderPart(path));
  return true;
}

void TSXExtractor::BeforeWriteFile(std::string& path) {
  if (FileExists(path)) ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_ARCHIVE);
}

void TSXExtractor::AfterWriteFile(const std::string&, const TFileInfo&) {}

void TSXExtractor::ExtractFiles(TProgressDlg* dialog) {
  const bool showProgress = !SilentMode && dialog != nullptr;
  const size_t count = Header->Files.size();
  // An empty table has nothing to do: it counts as done at once.
  const double step = count ? 100.0 / static_cast<double>(count) : 100.0;
  if (showProgress) {
    dialog->SetProgress(RoundHalfEven(step / 2));
    ProcessOneMessage();
  }
  const DWORD start = ::GetTickCount();
  bool dataTaken = false;
  ExtractionCancelled = false;
  size_t i = 0;
  while (i < Header->Files.size()) {
    const TFileInfo& file = *Header->Files[i];
    const int64_t entryStart = Source->Position();
    std::string path;
    try {
      if (!SilentMode) ProcessOneMessage();
      GetTargetPath(static_cast<int>(i), path);
      if (!PrepareTarget(path, file)) {
        Source->Seek(file.StoredSize, soFromCurrent);
      } else {
        dataTaken = false;
        BeforeWriteFile(path);
        std::unique_ptr<TFileStream> target = FileExists(path)
                                                  ? std::make_unique<TFileStream>(path, fmOpenWrite | fmShareDenyNone)
                                                  : std::make_unique<TFileStream>(path, fmCreate);
        const int64_t saved = Source->Position();
        try {
          TVirtualMemoryStream staged(kStagingGranularity, true);
          // One region for the whole stored data: growing step by step would copy it again
          // at every step.
          staged.Reserve(file.StoredSize);
          if (file.StoredSize > 0) staged.CopyFrom(*Source, file.StoredSize);
          dataTaken = true;
          staged.SetPosition(0);
          DecodeFile(staged, *target, Password, file);
        } catch (const std::exception&) {
          dataTaken = false;
          Source->SetPosition(saved);
          TTempFileGuard temp(MakeTempFileName(""));
          TFileStream staged(temp.Path(), fmCreate);
          if (file.StoredSize > 0) staged.CopyFrom(*Source, file.StoredSize);
          dataTaken = true;
          staged.SetPosition(0);
          // Whatever the first attempt wrote is replaced.
          target->SetPosition(0);
          DecodeFile(staged, *target, Password, file);
        }
        // A target opened in place keeps nothing of its old contents beyond the new end.
        target->SetSize(target->Position());
      }
      if (SilentMode || !dialog) {
        ExtractionCancelled = false;
      } else {
        ExtractionCancelled = !dialog->SetProgress(RoundHalfEven(static_cast<double>(i + 1) * step));
        ProcessOneMessage();
      }
      if (ExtractionCancelled) break;
      AfterWriteFile(path, file);
      ++i;
    } catch (const std::exception&) {
      const std::string text = WriteFailureText(path);
      if (SilentMode) LogMessage(8, "Setup Extract Files Code 261", text);
      const UINT buttons = dataTaken ? MB_OKCANCEL : MB_ABORTRETRYIGNORE;
      const int answer = ::MessageBoxA(nullptr, text.c_str(), "Error", MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST | buttons);
      if (answer == IDIGNORE) {
        if (!dataTaken) Source->SetPosition(entryStart + file.StoredSize);
        ++i;
      } else if (answer == IDRETRY) {
        Source->SetPosition(entryStart);
      } else {
        ExtractionCancelled = true;
        break;
      }
    }
  }
  if (SilentMode || !dialog) return;
  if (!ExtractionCancelled) {
    const DWORD elapsed = ::GetTickCount() - start;
    if (elapsed < 1200) {
      dialog->SetProgress(95);
      SleepWithCallback(static_cast<int32_t>(1200 - elapsed), ProcessOneMessage);
    }
    dialog->SetProgress(100);
    SleepWithCallback(500, ProcessOneMessage);
  }
  dialog->Finish(!ExtractionCancelled);
}

}  // namespace sx
