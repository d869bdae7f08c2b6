// The one way extract and verify decode an entry: to exactly the size its table entry records.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/stream.h"
#include "tools/package_file.h"

namespace sx::tools {

// Passes writes on to a target until Limit bytes have gone through; one more byte raises
// EDecodedTooLong, so that a lying size costs no more than one buffer of work.
class TSizeLimitStream : public TStream {
 public:
  TSizeLimitStream(TStream& target, int64_t limit) : target_(target), limit_(limit) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;
  int64_t Written() const { return written_; }

 private:
  TStream& target_;
  int64_t limit_;
  int64_t written_ = 0;
};

class EDecodedTooLong : public Exception {
 public:
  using Exception::Exception;
};

// The size an entry decodes to: the table's 32-bit field, unsigned.
int64_t RecordedSize(const TFileInfo& entry);

// Decodes entry Index of Package into Target. More or fewer bytes than the entry records are
// damage: EBadInput names the package and the entry as Shown (the name for a terminal).
void DecodeEntry(const TPackageFile& package, int index, const std::string& password, const std::string& shown,
                 TStream& target);

}  // namespace sx::tools
