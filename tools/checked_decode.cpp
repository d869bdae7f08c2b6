#include "tools/checked_decode.h"

#include "tools/codepage.h"
#include "tools/manifest.h"

namespace sx::tools {

int32_t TSizeLimitStream::Write(const void* buffer, int32_t count) {
  if (count > limit_ - written_)
    throw EDecodedTooLong("it decodes to more than the " + std::to_string(limit_) + " bytes that its entry records");
  target_.WriteBuffer(buffer, count);
  written_ += count;
  return count;
}

int64_t TSizeLimitStream::Seek(int64_t offset, uint16_t origin) {
  if (offset != 0 || origin == soFromEnd) throw EWriteError("a decoded file is written from its start to its end");
  return origin == soFromCurrent ? written_ : 0;
}

int64_t RecordedSize(const TFileInfo& entry) { return static_cast<uint32_t>(entry.OriginalSize); }

void DecodeEntry(const TPackageFile& package, int index, const std::string& password, const std::string& shown,
                 TStream& target) {
  const TFileInfo& entry = package.Header().GetFile(index);
  const std::string damaged = package.File().string() + ": " + shown + " is damaged: ";
  TSizeLimitStream bounded(target, RecordedSize(entry));
  try {
    package.Decode(index, password, bounded);
  } catch (const EDamagedEntry& e) {
    // The package names the entry as stored, which a terminal may take for commands.
    throw EBadInput(damaged + e.Reason());
  }
  if (bounded.Written() != RecordedSize(entry))
    throw EBadInput(damaged + "it decodes to " + std::to_string(bounded.Written()) + " bytes instead of the " +
                    std::to_string(RecordedSize(entry)) + " that its entry records");
}

}  // namespace sx::tools
