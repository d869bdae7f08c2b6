// The extraction loop and the base extractor's per-file operations.
#include <windows.h>

#include <memory>

#include "common/folder_helpers.h"
#include "common/text_helpers.h"
#include "common/window_helpers.h"
#include "driver/extractor.h"
#include "driver/read_ahead_stream.h"
#include "driver/run_state.h"
#include "driver/stub_codec.h"
#include "driver/target_file.h"
#include "driver/write_behind_stream.h"
#include "rtl/exceptions.h"
#include "rtl/wide_text.h"
#include "storage/decode_file.h"
#include "storage/solid_block.h"
#include "system/file_helpers.h"
#include "system/native_view.h"
#include "ui/interaction.h"

namespace sx {

namespace {

// From this size on a file is written by a thread of its own while it is decoded; below it,
// starting the thread would cost more than the overlap saves.
constexpr int32_t kWriteBehindFrom = 4 << 20;

}  // namespace

namespace {

// The entry's stored data is not what the package was built with: no attempt can help.
class EDamagedEntry : public Exception {
 public:
  using Exception::Exception;
};

// Decodes the entry's stored data straight from Source, which stands at its first byte, into
// Target, to exactly the size its entry records. The package is already in memory: a small
// entry is deciphered piece by piece as the inflater asks; a large one is deciphered ahead on
// a thread and written behind on another.
void DecodeEntry(TStream& source, TStream& target, const std::string& password, const TFileInfo& file) {
  TStreamWindow stored(source, file.StoredSize);
  // Whatever an earlier attempt wrote is replaced.
  target.SetPosition(0);
  try {
    if (file.OriginalSize < kWriteBehindFrom) {
      DecodeFile(stored, target, password, file, nullptr, nullptr, TDecodedSize::Recorded);
      return;
    }
    TWriteBehindStream writer(target);
    DecodeFile(stored, writer, password, file, &writer, &TReadAheadStream::Start, TDecodedSize::Recorded);
    writer.Finish();
  } catch (const EReadError& error) {
    // The stored data ends early or decodes to another size; the inflater's own errors are
    // told as before.
    throw EDamagedEntry(error.what());
  }
}

// Decodes the next file of a solid block, which lies At bytes into it, into Target. Last: the
// block's data must end with it.
void DecodeSolidEntry(TSolidBlock& block, int64_t at, TStream& target, const TFileInfo& file, bool last) {
  target.SetPosition(0);
  try {
    block.SeekTo(at);
    if (file.OriginalSize < kWriteBehindFrom) {
      block.CopyTo(target, file.OriginalSize);
    } else {
      TWriteBehindStream writer(target);
      block.CopyTo(writer, file.OriginalSize);
      writer.Finish();
    }
    if (last) block.Finish();
  } catch (const EReadError& error) {
    throw EDamagedEntry(error.what());
  }
}

// The file made for an entry that failed holds part of it at most: it goes, and a file that it
// was to replace stays as it was.
void DeletePartialFile(const std::string& path) {
  TNativeFileAccess native;
  ::DeleteFileW(TWidePath(path));
}

std::string DamagedEntryText(const std::string& path, const std::string& reason) {
  return "The setup's data of the file\r\n\"" + path + "\"\r\nis damaged: " + reason +
         ".\r\n\r\nThe setup program was changed or cut short after it was built. Please get a new copy from "
         "the product's vendor.";
}

}  // namespace

void TSXExtractor::ExtractFiles(TProgressDlg* dialog) {
  const size_t count = Header->Files.size();
  // An empty table has nothing to do: it counts as done at once.
  const double step = count ? 100.0 / static_cast<double>(count) : 100.0;
  if (dialog) {
    dialog->SetProgress(RoundHalfEven(step / 2));
    ProcessOneMessage();
  }
  const DWORD start = ::GetTickCount();
  ExtractionCancelled = false;
  // The solid block that the files are in, the entry that opened it, and where in it the
  // current file lies.
  std::unique_ptr<TSolidBlock> block;
  size_t blockEntry = 0;
  int64_t blockAt = 0;
  size_t i = 0;
  while (i < Header->Files.size()) {
    const TFileInfo& file = *Header->Files[i];
    const int64_t entryStart = Source->Position();
    const bool solid = kSolidStub && file.Compressed >= kSolidFirst;
    if (solid && file.Compressed == kSolidFirst && (!block || blockEntry != i)) {
      block = std::make_unique<TSolidBlock>(*Source, entryStart, file, password_);
      blockEntry = i;
      blockAt = 0;
    }
    std::string path;
    // Whether the error box may offer a retry depends on this file alone.
    bool dataTaken = false;
    // A file that this entry created holds damaged bytes when the entry proves damaged.
    bool created = false;
    std::string failure;
    try {
      if (dialog) ProcessOneMessage();
      GetTargetPath(static_cast<int>(i), path);
      const bool wanted = PrepareTarget(path, file);
      if (!wanted) {
        Source->Seek(file.StoredSize, soFromCurrent);
      } else {
        std::unique_ptr<TTargetFile> target;
        {
          TNativeFileAccess native;
          BeforeWriteFile(path);
          target = std::make_unique<TTargetFile>(path);
        }
        created = target->Created();
        // From here the stored data is being read: a failure cannot be tried again, unless the
        // file lies in a solid block, which is decoded again up to it.
        dataTaken = !solid;
        if (solid) {
          const bool last = i + 1 == Header->Files.size() || Header->Files[i + 1]->Compressed != kSolidNext;
          DecodeSolidEntry(*block, blockAt, *target, file, last);
        } else {
          DecodeEntry(*Source, *target, password_, file);
        }
        Source->SetPosition(entryStart + file.StoredSize);
        // A target opened in place keeps nothing of its old contents beyond the new end.
        target->SetSize(target->Position());
        target.reset();
        // Whole: it takes its place (and is recorded) even when the user cancels now.
        AfterWriteFile(path, file);
      }
      if (dialog) {
        ExtractionCancelled = !dialog->SetProgress(RoundHalfEven(static_cast<double>(i + 1) * step));
        ProcessOneMessage();
      }
      if (ExtractionCancelled) {
        EndReason = TRunOutcome::Cancelled;
        break;
      }
      if (solid) blockAt += file.OriginalSize;
      ++i;
      continue;
    } catch (const EAbort&) {
      // The run ends: a hook stopped it, or an unattended error was logged.
      if (created) DeletePartialFile(path);
      throw;
    } catch (const EDamagedEntry& error) {
      // Told as what it is (no attempt can help: no retry).
      dataTaken = true;
      failure = DamagedEntryText(path, error.what());
    } catch (const std::exception&) {
      failure = WriteFailureText(path);
    }
    if (created) DeletePartialFile(path);
    const TFailureChoice choice = AskAfterFailure("Setup Extract Files Code 261", failure, !dataTaken);
    if (choice == TFailureChoice::Skip) {
      // A decode that failed half-way left the source inside the entry.
      Source->SetPosition(entryStart + file.StoredSize);
      if (solid) blockAt += file.OriginalSize;
      ++i;
    } else if (choice == TFailureChoice::Retry) {
      Source->SetPosition(entryStart);
    } else {
      EndReason = TRunOutcome::Failed;
      ExtractionCancelled = true;
      break;
    }
  }
  if (!dialog) return;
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
