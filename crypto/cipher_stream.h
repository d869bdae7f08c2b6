// Streams that decipher Blowfish-CBC cipher text on the fly.
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/blowfish.h"
#include "rtl/stream.h"

namespace sx {

// A work area of fixed capacity.
class TBuffer {
 public:
  explicit TBuffer(int32_t capacity) : data_(new uint8_t[static_cast<size_t>(capacity)]), capacity_(capacity) {}
  uint8_t* Data() const { return data_.get(); }
  int32_t Capacity() const { return capacity_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  int32_t capacity_;
};

// Common state of the cipher streams: the cipher (owned), the source (not owned) and the
// deciphered bytes that a refill produced beyond what the caller asked for.
class TCryptStream : public TStream {
 public:
  TCryptStream(std::unique_ptr<TCryptor> cryptor, TStream& source) : source_(source), cryptor_(std::move(cryptor)) {}

 protected:
  TStream& source_;
  std::unique_ptr<TCryptor> cryptor_;
  std::unique_ptr<TBuffer> workBuffer_;
  int32_t chunkSize_ = 0;
  int32_t heldCount_ = 0;
  int32_t position_ = 0;
  uint8_t held_[256];
};

// Delivers Size plain bytes deciphered from the source, which must hold Size rounded up to a
// whole block of cipher text from its current position. Read-only; seeking only moves the
// logical position that cuts reads at Size.
class TDeCryptStream : public TCryptStream {
 public:
  TDeCryptStream(std::unique_ptr<TCryptor> cryptor, int32_t size, TStream& source)
      : TCryptStream(std::move(cryptor), source), size_(size) {}

  // A source that delivers less cipher text than a refill needs raises EReadError: the
  // missing bytes would otherwise be deciphered from stale buffer contents.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;

 private:
  int32_t size_;
};

// Copies Source to its end into Dest in 61440-byte pieces.
void CopyStream(TStream& source, TStream& dest);

}  // namespace sx
