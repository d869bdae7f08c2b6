// The extraction loop and the base extractor's per-file operations.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "common/folder_helpers.h"
#include "common/run_state.h"
#include "common/text_helpers.h"
#include "common/window_helpers.h"
#include "driver/extractor.h"
#include "driver/read_ahead_stream.h"
#include "driver/stub_codec.h"
#include "driver/target_file.h"
#include "driver/write_behind_stream.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/resource_stream.h"
#include "rtl/wide_text.h"
#include "storage/branch_filter.h"
#include "storage/decode_file.h"
#include "storage/decompression_stream.h"
#include "storage/solid_block.h"
#include "system/file_helpers.h"
#include "system/journal.h"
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

// The user cancelled while a file was being written.
class ECancelledInFile : public Exception {
 public:
  ECancelledInFile() noexcept : Exception("cancelled") {}
};

// The progress of one large file: each piece written moves the bar within the file's step and
// lets Cancel be seen, so that a large file is stopped within a piece rather than at its end.
struct TFileProgress {
  TProgressDlg* Dialog = nullptr;
  double From = 0;
  double Step = 0;
  int64_t Size = 1;

  static void Watch(void* self, int64_t written) {
    const auto& p = *static_cast<TFileProgress*>(self);
    if (!p.Dialog) return;
    ProcessOneMessage();
    if (!p.Dialog->SetProgress(
            RoundHalfEven(p.From + p.Step * static_cast<double>(written) / static_cast<double>(p.Size))))
      throw ECancelledInFile();
  }
};

// Decodes the entry's stored data straight from Source, which stands at its first byte, into
// Target, to exactly the size its entry records. The package is already in memory: a small
// entry is deciphered piece by piece as the inflater asks; a large one is deciphered ahead on
// a thread and written behind on another.
void DecodeEntry(TStream& source, TStream& target, const std::string& password, const TFileInfo& file,
                 TFileProgress* progress = nullptr) {
  TStreamWindow stored(source, file.StoredSize);
  // Whatever an earlier attempt wrote is replaced.
  target.SetPosition(0);
  try {
    if (file.OriginalSize < kWriteBehindFrom) {
      DecodeFile(stored, target, password, file, nullptr, nullptr, TDecodedSize::Recorded);
      return;
    }
    TWriteBehindStream writer(target);
    if (progress) writer.SetWatch(&TFileProgress::Watch, progress);
    DecodeFile(stored, writer, password, file, &writer, &TReadAheadStream::Start, TDecodedSize::Recorded);
    writer.Finish();
  } catch (const EReadError& error) {
    // The stored data ends early or decodes to another size; the inflater's own errors are
    // told as before.
    throw EDamagedEntry(error.what());
  }
}

// Where the extraction loop stands in the solid block that its files are in: the block stays
// open from file to file, and a file tried again is decoded again up to it.
class TSolidCursor {
 public:
  // At entry Index, whose stored bytes lie at Offset of the package (Module's SX_STORAGE): a
  // first entry opens its block, unless it is open already (the entry is tried again).
  void Enter(const TSXHeader& header, size_t index, HMODULE module, int64_t offset, const std::string& password) {
    const TFileInfo& file = *header.Files[index];
    if (file.Compressed != kSolidFirst || (block_ && entry_ == index)) return;
    // A stream of its own over the package: the thread that decodes ahead moves it.
    block_.reset();
    if (!package_) package_ = std::make_unique<TResourceStream>(module, "SX_STORAGE", RT_RCDATA);
    // Decoded on a thread of its own ahead of the files, which are written meanwhile.
    int64_t size = file.OriginalSize;
    for (size_t k = index + 1; k < header.Files.size() && header.Files[k]->Compressed == kSolidNext; ++k)
      size += header.Files[k]->OriginalSize;
    block_ = std::make_unique<TSolidBlock>(*package_, offset, file, password, &TReadAheadStream::Start,
                                           static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)));
    entry_ = index;
    at_ = 0;
  }
  // Decodes the file of entry Index into Target.
  void Decode(const TSXHeader& header, size_t index, TStream& target, TFileProgress& progress) {
    const TFileInfo& file = *header.Files[index];
    target.SetPosition(0);
    try {
      block_->SeekTo(at_);
      if (file.OriginalSize < kWriteBehindFrom) {
        CopyFile(file, target);
      } else {
        TWriteBehindStream writer(target);
        writer.SetWatch(&TFileProgress::Watch, &progress);
        CopyFile(file, writer);
        writer.Finish();
      }
      // After the block's last file its data must end.
      if (index + 1 == header.Files.size() || header.Files[index + 1]->Compressed != kSolidNext) block_->Finish();
    } catch (const EReadError& error) {
      throw EDamagedEntry(error.what());
    }
  }
  // The file is behind: written, skipped or not wanted.
  void Pass(const TFileInfo& file) { at_ += file.OriginalSize; }

 private:
  void CopyFile(const TFileInfo& file, TStream& target) {
    if (!file.BranchConverted) return block_->CopyTo(target, file.OriginalSize);
    TBranchDecoder code(target);
    block_->CopyTo(code, file.OriginalSize);
    code.Finish();
  }

  std::unique_ptr<TResourceStream> package_;
  std::unique_ptr<TSolidBlock> block_;
  size_t entry_ = 0;
  int64_t at_ = 0;
};

// The stub of file-by-file packages has no solid block: nothing of the above goes into it.
struct TNoSolidCursor {
  void Enter(const TSXHeader&, size_t, HMODULE, int64_t, const std::string&) {}
  void Decode(const TSXHeader&, size_t, TStream&, TFileProgress&) {}
  void Pass(const TFileInfo&) {}
};

// Writing names the open file only while AfterWriteFile runs.
struct TWritingScope {
  TTargetFile*& Slot;
  ~TWritingScope() { Slot = nullptr; }
};

// The file made for an entry that failed (under its temporary name) holds part of it at most:
// it goes, and a file that it was to replace stays as it was.
void DeletePartialFile(const std::string& path) {
  TNativeFileAccess native;
  ::DeleteFileW(TWidePath(path));
}

std::string DamagedEntryText(const std::string& path, const std::string& reason) {
  return Format(
      "The setup's data of the file\r\n\"%s\"\r\nis damaged: %s.\r\n\r\nThe setup program was changed or cut "
      "short after it was built. Please get a new copy from the product's vendor.",
      path.c_str(), reason.c_str());
}

}  // namespace

bool TSXExtractor::CheckEntries() {
  // Stored entries and the stored bytes of solid blocks were checked against their CRC-32
  // already; what only decoding shows (a zlib stream's own check, a size that its entry
  // records wrongly) is found here.
  struct TDiscard : TStream {
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override { return count; }
    int64_t Seek(int64_t, uint16_t) override { return 0; }
  } nowhere;
  const int64_t start = Source->Position();
  bool ok = true;
  for (size_t i = 0; ok && i < Header->Files.size(); ++i) {
    const TFileInfo& file = *Header->Files[i];
    const int64_t entryStart = Source->Position();
    // The entry that is being decoded (in a solid block, the block's file).
    size_t at = i;
    try {
      if (file.Compressed == kDeflated) DecodeEntry(*Source, nowhere, password_, file);
      if (kSolidStub && file.Compressed == kSolidFirst) {
        // The whole block once, each file's size against its entry, as the extraction loop
        // takes them.
        TSolidBlock block(*Source, entryStart, file, password_);
        for (;; ++at) {
          block.CopyTo(nowhere, Header->Files[at]->OriginalSize);
          if (at + 1 == Header->Files.size() || Header->Files[at + 1]->Compressed != kSolidNext) break;
        }
        block.Finish();
      }
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& error) {
      std::string path;
      GetTargetPath(static_cast<int>(at), path);
      ReportError("Setup Extract Files Code 261", DamagedEntryText(path, error.what()));
      ok = false;
    }
    Source->SetPosition(entryStart + file.StoredSize);
  }
  Source->SetPosition(start);
  return ok;
}

void TSXExtractor::ExtractFiles(TProgressDlg* dialog) {
  const size_t count = Header->Files.size();
  // An empty table has nothing to do: it counts as done at once.
  const double step = count ? 100.0 / static_cast<double>(count) : 100.0;
  if (dialog) {
    dialog->SetProgress(RoundHalfEven(step / 2));
    ProcessOneMessage();
  }
  const DWORD start = ::GetTickCount();
  bool& cancelled = CurrentRun().ExtractionCancelled;
  cancelled = false;
  std::conditional_t<kSolidStub, TSolidCursor, TNoSolidCursor> solidBlock;
  size_t i = 0;
  while (i < Header->Files.size()) {
    const TFileInfo& file = *Header->Files[i];
    const int64_t entryStart = Source->Position();
    const bool solid = kSolidStub && file.Compressed >= kSolidFirst;
    if (solid) solidBlock.Enter(*Header, i, SourceModule, entryStart, password_);
    std::string path;
    // The product's name of the file, which the texts give: Path may be a temporary name beside it.
    std::string named;
    // A damaged entry cannot be tried again; any other failure (a full disk) can.
    bool damaged = false;
    // A file that this entry created holds damaged bytes when the entry proves damaged.
    bool created = false;
    std::string failure;
    try {
      if (dialog) ProcessOneMessage();
      GetTargetPath(static_cast<int>(i), path);
      const bool wanted = PrepareTarget(path, file);
      named = path;
      if (!wanted) {
        Source->Seek(file.StoredSize, soFromCurrent);
      } else {
        std::unique_ptr<TTargetFile> target;
        {
          TNativeFileAccess native;
          // A temporary name that proves taken (by a file of no run's) is given up for the next.
          for (;;) {
            path = named;
            BeforeWriteFile(path);
            target = std::make_unique<TTargetFile>(path);
            if (target->Created()) break;
            if (TJournal* journal = ActiveJournal()) journal->Forget();
          }
        }
        created = true;
        TFileProgress progress{dialog, static_cast<double>(i) * step, step, std::max<int64_t>(file.OriginalSize, 1)};
        if (solid) {
          solidBlock.Decode(*Header, i, *target, progress);
        } else {
          DecodeEntry(*Source, *target, password_, file, &progress);
        }
        Source->SetPosition(entryStart + file.StoredSize);
        // Whole: it takes its place (and is recorded) even when the user cancels now.
        Writing = target.get();
        const TWritingScope writing{Writing};
        AfterWriteFile(path, file);
      }
      if (dialog) {
        cancelled = !dialog->SetProgress(RoundHalfEven(static_cast<double>(i + 1) * step));
        ProcessOneMessage();
      }
      if (cancelled) {
        EndReason = TRunOutcome::Cancelled;
        break;
      }
      if (solid) solidBlock.Pass(file);
      ++i;
      continue;
    } catch (const EAbort&) {
      // The run ends: a hook stopped it, or an unattended error was logged.
      if (created) DeletePartialFile(path);
      throw;
    } catch (const ECancelledInFile&) {
      EndReason = TRunOutcome::Cancelled;
    } catch (const EDamagedEntry& error) {
      // Told as what it is (no attempt can help: no retry).
      damaged = true;
      failure = DamagedEntryText(named, error.what());
    } catch (const EZLibError&) {
      // The stream's own check failed: told as before, and no attempt can help either.
      damaged = true;
      failure = WriteFailureText(named);
    } catch (const std::exception&) {
      failure = WriteFailureText(named.empty() ? path : named);
    }
    if (created) DeletePartialFile(path);
    if (EndReason == TRunOutcome::Cancelled) {
      cancelled = true;
      break;
    }
    const TFailureChoice choice = AskAfterFailure("Setup Extract Files Code 261", failure, !damaged);
    if (choice == TFailureChoice::Skip) {
      IgnoredFiles.Add(named.empty() ? path : named);
      // A decode that failed half-way left the source inside the entry.
      Source->SetPosition(entryStart + file.StoredSize);
      if (solid) solidBlock.Pass(file);
      ++i;
    } else if (choice == TFailureChoice::Retry) {
      Source->SetPosition(entryStart);
    } else {
      EndReason = TRunOutcome::Failed;
      cancelled = true;
      break;
    }
  }
  if (!dialog) return;
  if (!cancelled) {
    const DWORD elapsed = ::GetTickCount() - start;
    if (elapsed < 1200) {
      dialog->SetProgress(95);
      SleepWithCallback(static_cast<int32_t>(1200 - elapsed), ProcessOneMessage);
    }
    dialog->SetProgress(100);
    SleepWithCallback(500, ProcessOneMessage);
  }
  dialog->Finish(!cancelled);
}

}  // namespace sx
