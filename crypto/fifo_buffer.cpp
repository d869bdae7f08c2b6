/*
 * Queues bytes in a row of blocks addressed as one range: head_ is the offset of the oldest unread
 * byte, and the count_ held bytes follow it. Writing fills the free tail, capacity_ - head_ -
 * count_, and adds blocks when that is too small. Reading copies from head_, moves it on and then
 * lets Rotate or Release deal with the blocks it has passed. The file transfers run through the
 * same Write and Read, in pieces of at most 4096 bytes.
 */
#include "crypto/fifo_buffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "rtl/exceptions.h"

namespace sx {

namespace {

constexpr int32_t kLargestBlock = 262144;
constexpr int32_t kFilePiece = 4096;

void CheckNotNegative(int32_t offset, int32_t count) {
  if (offset < 0 || count < 0) throw Exception("Negative offset or count for FIFO buffer");
}

[[noreturn]] void ReadBeyondEnd() { throw Exception("Read beyond end of FIFO buffer"); }

}  // namespace

TFIFOBuffer::TFIFOBuffer(int32_t minBlock, int32_t maxBlock, uint32_t options)
    : recycle_((options & foRecycle) != 0), releaseConsumed_((options & foReleaseConsumed) != 0) {
  // A bound outside 1 to 262144 falls back to its default, and a minimum above the maximum makes
  // both fall back.
  minBlockSize_ = (minBlock >= 1 && minBlock <= kLargestBlock && maxBlock >= minBlock) ? minBlock : 255;
  maxBlockSize_ = (maxBlock >= 1 && maxBlock <= kLargestBlock && minBlock <= maxBlock) ? maxBlock : 65535;
  // Equal bounds leave AddBlock one possible size, whatever is wanted.
  if (options & foFixedBlocks) maxBlockSize_ = minBlockSize_;
}

void TFIFOBuffer::AddBlock(int32_t wanted) {
  int32_t size = wanted < minBlockSize_ ? minBlockSize_ : wanted > maxBlockSize_ ? maxBlockSize_ : wanted;
  // Allocated before the list changes, so running out of memory leaves the queue intact.
  TBlock block{size, std::make_unique<uint8_t[]>(static_cast<size_t>(size))};
  blocks_.push_back(std::move(block));
  capacity_ += size;
}

// With blocks of 255 and 300 bytes, offset 260 gives block 1, offset 5. An offset equal to the
// capacity gives the index past the last block, which callers may use only when no bytes are to be
// copied.
TFIFOBuffer::TLocation TFIFOBuffer::Locate(int32_t offset) const {
  int32_t before = 0;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (before + blocks_[i].size > offset) return {i, offset - before};
    before += blocks_[i].size;
  }
  return {blocks_.size(), 0};
}

// Room for all of Count is made before the first byte is copied. With the default bounds, 70000
// bytes written to an empty queue add blocks of 65535 and 4465 bytes; 10 bytes add one of 255.
void TFIFOBuffer::Write(const void* buffer, int32_t count) {
  CheckNotNegative(0, count);
  while (count > capacity_ - head_ - count_) AddBlock(count - (capacity_ - head_ - count_));
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    TLocation at = Locate(head_ + count_);
    const TBlock& block = blocks_[at.block];
    int32_t piece = std::min(block.size - at.offset, count);
    std::memcpy(block.data.get() + at.offset, in, static_cast<size_t>(piece));
    in += piece;
    count -= piece;
    count_ += piece;
  }
}

void TFIFOBuffer::CopyOut(int32_t from, uint8_t* out, int32_t count) const {
  TLocation at = Locate(from);
  while (count > 0) {
    const TBlock& block = blocks_[at.block];
    int32_t piece = std::min(block.size - at.offset, count);
    std::memcpy(out, block.data.get() + at.offset, static_cast<size_t>(piece));
    out += piece;
    count -= piece;
    at = {at.block + 1, 0};
  }
}

void TFIFOBuffer::Read(void* buffer, int32_t count) {
  CheckNotNegative(0, count);
  if (count > count_) ReadBeyondEnd();
  CopyOut(head_, static_cast<uint8_t*>(buffer), count);
  count_ -= count;
  head_ += count;
  if (recycle_)
    Rotate();
  else if (releaseConsumed_)
    Release();
}

void TFIFOBuffer::Peek(int32_t offset, void* buffer, int32_t count) const {
  CheckNotNegative(offset, count);
  // Summed in 64 bits, since two large int32_t values would overflow and could slip past the
  // check.
  if (static_cast<int64_t>(offset) + count > count_) ReadBeyondEnd();
  CopyOut(head_ + offset, static_cast<uint8_t*>(buffer), count);
}

// Drops the passed blocks and rebases head_ on the first one left: with blocks of 255 and 500
// bytes, a head_ of 300 becomes 45. An empty queue gives up its partly read block too, and the
// clamp then brings head_ to 0.
void TFIFOBuffer::Release() {
  size_t consumed = 0;
  while (consumed < blocks_.size() && (head_ >= blocks_[consumed].size || count_ == 0)) {
    head_ = std::max(0, head_ - blocks_[consumed].size);
    capacity_ -= blocks_[consumed].size;
    ++consumed;
  }
  blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<ptrdiff_t>(consumed));
}

void TFIFOBuffer::Rotate() {
  // An empty queue simply starts over, so its blocks need not move.
  if (count_ == 0 && !blocks_.empty()) head_ = 0;
  size_t consumed = 0;
  while (consumed < blocks_.size() && head_ >= blocks_[consumed].size) {
    head_ = std::max(0, head_ - blocks_[consumed].size);
    ++consumed;
  }
  // Passed blocks go behind the free tail with capacity_ unchanged, so their space counts as free
  // again while the unread bytes keep their order.
  std::rotate(blocks_.begin(), blocks_.begin() + static_cast<ptrdiff_t>(consumed), blocks_.end());
}

void TFIFOBuffer::Clear() {
  blocks_.clear();
  head_ = count_ = capacity_ = 0;
}

int32_t TFIFOBuffer::LoadFromFile(TBinaryFile& file, int32_t count) {
  CheckNotNegative(0, count);
  const int32_t piece = count >= kFilePiece ? kFilePiece : count;
  std::vector<uint8_t> temp(static_cast<size_t>(piece));
  int32_t done = 0;
  while (done < count) {
    int32_t n = file.BlockRead(temp.data(), std::min(count - done, piece));
    // The file ended before Count bytes; what arrived stays queued.
    if (n == 0) break;
    Write(temp.data(), n);
    done += n;
  }
  return done;
}

void TFIFOBuffer::SaveToFile(TBinaryFile& file, int32_t count) {
  CheckNotNegative(0, count);
  const int32_t piece = count >= kFilePiece ? kFilePiece : count;
  std::vector<uint8_t> temp(static_cast<size_t>(piece));
  int32_t done = 0;
  while (done < count) {
    int32_t n = std::min(count - done, piece);
    // Each piece leaves the queue before it is written. Asking for more than is held raises only
    // at the piece that falls short, after the earlier ones have gone to the file.
    Read(temp.data(), n);
    file.BlockWrite(temp.data(), n);
    done += n;
  }
}

}  // namespace sx
