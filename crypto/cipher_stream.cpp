/*
 * Delivers deciphered bytes in any count from a source that is read in whole blocks. Each read
 * first uses up plain bytes held from the previous refill, then deciphers just enough blocks for
 * the rest and holds back the surplus. The source and the cipher's chain advance together, so
 * nothing else may move the source between reads.
 */
#include "crypto/cipher_stream.h"

#include <cstring>
#include <vector>

#include "rtl/exceptions.h"

namespace sx {

int32_t TDeCryptStream::Read(void* buffer, int32_t count) {
  if (count > size_ - position_) count = size_ - position_;
  if (count <= 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);

  if (count <= heldCount_) {
    std::memcpy(out, held_, static_cast<size_t>(count));
    heldCount_ -= count;
    std::memmove(held_, held_ + count, static_cast<size_t>(heldCount_));
  } else {
    std::memcpy(out, held_, static_cast<size_t>(heldCount_));
    const int32_t need = count - heldCount_;
    const int32_t blockSize = cryptor_->BlockSize();
    // Rounded up to whole blocks: with 3 bytes held and 10 asked for, 7 are needed, 8 are read and
    // 1 is held back.
    chunkSize_ = (need + blockSize - 1) / blockSize * blockSize;
    if (workBuffer_ && workBuffer_->Capacity() < chunkSize_) workBuffer_.reset();
    if (!workBuffer_) workBuffer_ = std::make_unique<TBuffer>(blockSize + chunkSize_);

    uint8_t* work = workBuffer_->Data();
    if (source_.Read(work, chunkSize_) != chunkSize_) throw EReadError();
    cryptor_->Decrypt(work, chunkSize_);
    std::memcpy(out + heldCount_, work, static_cast<size_t>(need));
    // The surplus is always shorter than one block, so with 8-byte blocks at most 7 bytes go into
    // held_.
    heldCount_ = chunkSize_ - need;
    std::memcpy(held_, work + need, static_cast<size_t>(heldCount_));
  }
  position_ += count;
  return count;
}

int32_t TDeCryptStream::Write(const void*, int32_t) { throw EAbstractError(); }

int64_t TDeCryptStream::Seek(int64_t offset, uint16_t origin) {
  int64_t target = -1;  // an unknown origin fails as a position outside the stream does
  switch (origin) {
    case soFromBeginning: target = offset; break;
    case soFromCurrent: target = position_ + offset; break;
    case soFromEnd: target = size_ + offset; break;
  }
  // The end itself is a valid position; a read there returns 0.
  if (target < 0 || target > size_) throw Exception("Read error");
  position_ = static_cast<int32_t>(target);
  return position_;
}

void CopyStream(TStream& source, TStream& dest) {
  std::vector<uint8_t> buffer(61440);
  int32_t n;
  do {
    n = source.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
    // A target that takes less (a full disk) is an error, not a shorter file.
    if (n > 0) dest.WriteBuffer(buffer.data(), n);
  } while (n != 0);
}

}  // namespace sx
