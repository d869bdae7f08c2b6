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

 private:
  static constexpr int32_t kInputSize = 65536;

  void CheckNothingFollows();

  TStream& source_;
  int64_t sourcePosition_;
  z_stream zstream_{};
  std::unique_ptr<uint8_t[]> input_;
  int64_t delivered_ = 0;
  bool ended_ = false;
};

}  // namespace sx
