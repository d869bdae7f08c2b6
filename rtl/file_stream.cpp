/*
 * Puts streams and untyped files on top of TOsFile and decides how a failure reaches the caller.
 * TFileStream raises when opening or resizing fails, but its transfers turn a failure into a count
 * of 0. TBinaryFile returns the error number from its open calls and raises EInOutError from the
 * later ones.
 */
#include "rtl/file_stream.h"

#include "rtl/exceptions.h"

namespace sx {

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : fileName_(fileName) {
  if (mode == fmCreate) {
    if (int err = file_.Open(fileName, fmOpenReadWrite | fmShareExclusive, true)) throw EFCreateError(fileName, err);
  } else if (int err = file_.Open(fileName, mode, false)) {
    throw EFOpenError(fileName, err);
  }
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  int32_t n = file_.Read(buffer, count);
  return n < 0 ? 0 : n;
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  int32_t n = file_.Write(buffer, count);
  return n < 0 ? 0 : n;
}

int64_t TFileStream::Seek(int64_t offset, uint16_t origin) { return file_.Seek(offset, origin); }

void TFileStream::SetSize(int64_t newSize) {
  // Truncate takes no size and cuts at the current position, so the seek has to come first.
  if (file_.Seek(newSize, soFromBeginning) < 0 || !file_.Truncate()) throw EWriteError();
}

int TBinaryFile::Reset(const std::string& fileName) {
  return file_.Open(fileName, fmOpenReadWrite | fmShareDenyNone, false);
}

int TBinaryFile::Rewrite(const std::string& fileName) {
  return file_.Open(fileName, fmOpenReadWrite | fmShareDenyNone, true);
}

// Measures by seeking to the end, so the position is noted before and restored after.
int64_t TBinaryFile::FileSize() {
  int64_t here = file_.Seek(0, soFromCurrent);
  int64_t size = here < 0 ? -1 : file_.Seek(0, soFromEnd);
  if (size < 0 || file_.Seek(here, soFromBeginning) < 0) throw EInOutError(file_.LastError());
  return size;
}

int32_t TBinaryFile::BlockRead(void* buffer, int32_t count) {
  int32_t n = file_.Read(buffer, count);
  if (n < 0) throw EInOutError(file_.LastError());
  return n;
}

void TBinaryFile::BlockReadExact(void* buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    int32_t n = BlockRead(static_cast<char*>(buffer) + done, count - done);
    // Without this check a read at the end of the file would repeat forever, as done no longer
    // grows.
    if (n == 0) throw EInOutError(oserr::kReadPastEnd);
    done += n;
  }
}

void TBinaryFile::BlockWrite(const void* buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    int32_t n = file_.Write(static_cast<const char*>(buffer) + done, count - done);
    if (n < 0) throw EInOutError(file_.LastError());
    if (n == 0) throw EInOutError(oserr::kShortWrite);
    done += n;
  }
}

void TBinaryFile::Close() {
  if (!file_.Close()) throw EInOutError(file_.LastError());
}

}  // namespace sx
