// Streams for the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtl/exceptions.h"
#include "rtl/stream.h"

namespace sx::fuzz {

// Read-only bytes owned by the fuzzer.
class TBytes : public TCustomMemoryStream {
 public:
  TBytes(const uint8_t* data, size_t size) { SetPointer(const_cast<uint8_t*>(data), static_cast<int64_t>(size)); }
  int32_t Write(const void*, int32_t) override { return 0; }
};

// Discards what is written; a decompression bomb stops at 64 MiB.
class TBoundedSink : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t count) override {
    written_ += count;
    if (written_ > (64 << 20)) throw EWriteError();
    return count;
  }
  int64_t Seek(int64_t, uint16_t) override { return written_; }

 private:
  int64_t written_ = 0;
};

}  // namespace sx::fuzz
