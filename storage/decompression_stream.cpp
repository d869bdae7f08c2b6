#include "storage/decompression_stream.h"

#include <algorithm>

namespace sx {

namespace {
constexpr const char* kZlibError = "error";

// One place builds the message: a throw at each site would make its own string.
[[noreturn]] void Fail(const char* message) { throw EZDecompressionError(message); }
}  // namespace

TDecompressionStream::TDecompressionStream(TStream& source)
    : source_(source), sourcePosition_(source.Position()), input_(new uint8_t[kInputSize]) {
  if (inflateInit(&zstream_) < 0) Fail(kZlibError);
}

TDecompressionStream::~TDecompressionStream() { inflateEnd(&zstream_); }

void TDecompressionStream::LeaveCheckToCaller() {
  if (inflateValidate(&zstream_, 0) != Z_OK) Fail(kZlibError);
  callerChecks_ = true;
}

void TDecompressionStream::VerifyCheck(uint32_t adler32) const {
  if (!ended_ || adler32 != lastFour_) Fail(kZlibError);
}

void TDecompressionStream::NoteConsumed() {
  const uint8_t* end = zstream_.next_in;
  const size_t count = static_cast<size_t>(end - input_.get());
  for (const uint8_t* at = end - std::min<size_t>(count, 4); at < end; ++at) lastFour_ = (lastFour_ << 8) | *at;
}

void TDecompressionStream::CheckNothingFollows() {
  if (zstream_.avail_in != 0) Fail("Data follows the end of the zlib stream");
  if (source_.Position() != sourcePosition_) source_.SetPosition(sourcePosition_);
  uint8_t probe;
  if (source_.Read(&probe, 1) != 0) Fail("Data follows the end of the zlib stream");
}

int32_t TDecompressionStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || ended_) return 0;
  zstream_.next_out = static_cast<Bytef*>(buffer);
  zstream_.avail_out = static_cast<uInt>(count);
  while (zstream_.avail_out > 0) {
    if (zstream_.avail_in == 0) {
      if (callerChecks_ && zstream_.next_in) NoteConsumed();
      // Someone else may have moved the source since the last refill.
      if (source_.Position() != sourcePosition_) source_.SetPosition(sourcePosition_);
      int32_t n = source_.Read(input_.get(), kInputSize);
      if (n <= 0) Fail("Compressed data ends before the end of its zlib stream");
      sourcePosition_ += n;
      zstream_.next_in = input_.get();
      zstream_.avail_in = static_cast<uInt>(n);
    }
    int result = inflate(&zstream_, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      // The trailer (big-endian) is what inflate took last: it stops right after it.
      if (callerChecks_) NoteConsumed();
      ended_ = true;
      CheckNothingFollows();
      break;
    }
    // Z_BUF_ERROR with the input used up only asks for more, which comes next round. Anything
    // else but progress is an error: a stream that wants a preset dictionary (Z_NEED_DICT)
    // would otherwise be asked again forever.
    if (result == Z_BUF_ERROR && zstream_.avail_in == 0) continue;
    if (result != Z_OK) Fail(kZlibError);
  }
  int32_t n = count - static_cast<int32_t>(zstream_.avail_out);
  delivered_ += n;
  return n;
}

int32_t TDecompressionStream::Write(const void*, int32_t) { Fail("Invalid stream operation"); }

int64_t TDecompressionStream::Seek(int64_t offset, uint16_t origin) {
  if ((origin == soFromCurrent && offset == 0) || (origin == soFromBeginning && offset == delivered_))
    return delivered_;
  Fail("Invalid stream operation");
}

}  // namespace sx
