// A read-only stream that inflates a zlib stream (RFC 1950: header and Adler-32 trailer)
// read from a source stream.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "rtl/exceptions.h"
#include "rtl/stream.h"

namespace sx {

class EZLibError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EZDecompressionError : public EZLibError {
 public:
  using EZLibError::EZLibError;
};

class TDecompressionStream : public TStream {
 public:
  // Notes the source's position; the source must hold exactly one zlib stream from there.
  explicit TDecompressionStream(TStream& source);
  ~TDecompressionStream() override;

  // Inflates up to Count bytes. zlib's own errors raise EZDecompressionError("error"); so do
  // a source that ends before the stream's end mark and data that follows the mark.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // Only reports the position (offset 0 from the current one, or the current position).
  int64_t Seek(int64_t offset, uint16_t origin) override;

  // Leaves the stream's Adler-32 check to the caller, who sums the inflated bytes elsewhere (a
  // writer thread, while this one inflates) and hands the sum to VerifyCheck at the end. Call
  // before the first Read.
  void LeaveCheckToCaller();
  // Raises the error that zlib's own check raises unless Adler32 is the stream's trailer. Only
  // after Read has reached the stream's end.
  void VerifyCheck(uint32_t adler32) const;

 private:
  static constexpr int32_t kInputSize = 65536;

  void CheckNothingFollows();
  // Keeps the last four bytes that inflate took from the input buffer: at the stream's end, its
  // trailer.
  void NoteConsumed();

  TStream& source_;
  int64_t sourcePosition_;
  z_stream zstream_{};
  std::unique_ptr<uint8_t[]> input_;
  int64_t delivered_ = 0;
  bool ended_ = false;
  bool callerChecks_ = false;
  uint32_t lastFour_ = 0;
};

}  // namespace sx
