// Streams and untyped files on disk, built on the file seam.
#pragma once

#include <string>

#include "rtl/os_file.h"
#include "rtl/stream.h"

namespace sx {

// Mode is fmCreate (create or truncate, not shared) or an fmOpen* access with an fmShare*
// sharing mode. Failure raises EFCreateError or EFOpenError.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& fileName, uint16_t mode);
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;
  // Moves to NewSize and cuts the file there (or extends it).
  void SetSize(int64_t newSize) override;
  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
  TOsFile file_;
};

// A file of single bytes, opened with read and write access and shared for reading and
// writing. Open operations report the system's error number; transfers raise EInOutError.
class TBinaryFile {
 public:
  // Opens an existing file; 0 or the error number.
  int Reset(const std::string& fileName);
  // Creates or truncates the file; 0 or the error number.
  int Rewrite(const std::string& fileName);
  bool IsOpen() const { return file_.IsOpen(); }
  int64_t FileSize();
  // Up to Count bytes; fewer only at the end of the file.
  int32_t BlockRead(void* buffer, int32_t count);
  // Exactly Count bytes, else EInOutError(100).
  void BlockReadExact(void* buffer, int32_t count);
  // Exactly Count bytes, else EInOutError.
  void BlockWrite(const void* buffer, int32_t count);
  void Close();

 private:
  TOsFile file_;
};

}  // namespace sx
