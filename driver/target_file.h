// The file that the extraction loop writes an entry into.
#pragma once

#include <string>

#include "rtl/stream.h"
#include "rtl/win_handles.h"

namespace sx {

// A file that the loop makes where nothing was (read and write, shared with nobody), under a
// temporary name of the run's own, and names once it is whole (through its handle: no second
// open). The creation fails on a name that is taken, so the name need not be looked up first
// (that costs a whole look through its folder on some file systems). A taken name leaves it
// not Created; any other failure raises EFCreateError. Writes report the bytes written.
class TTargetFile : public TStream {
 public:
  explicit TTargetFile(const std::string& path);
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;
  // False when the name was taken.
  bool Created() const { return file_.Valid(); }
  // Gives the file the name Path (a file there is replaced only when Replace): false, with the
  // system's last error, when it cannot (as when Path is in use).
  bool TakeName(const std::string& path, bool replace);
  HANDLE Handle() const { return file_.Get(); }

 private:
  THandle file_;
};

}  // namespace sx
