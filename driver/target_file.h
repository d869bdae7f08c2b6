// The file that the extraction loop writes an entry into.
#pragma once

#include <string>

#include "rtl/stream.h"
#include "rtl/win_handles.h"

namespace sx {

// A file that does not exist yet is created (read and write, shared with nobody); one that
// exists is opened for writing, shared for reading and writing, and written in place. The
// creation is tried first: finding out that a name is free costs a whole look through its
// folder on some file systems, and that way a new file costs one look instead of two.
// Failures raise EFCreateError or EFOpenError; writes report the bytes written.
class TTargetFile : public TStream {
 public:
  explicit TTargetFile(const std::string& path);
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;
  // Moves to NewSize and cuts the file there; EWriteError when it cannot.
  void SetSize(int64_t newSize) override;
  // Whether the file was made here (it did not exist before).
  bool Created() const { return created_; }

 private:
  THandle file_;
  bool created_ = false;
};

}  // namespace sx
