/*
 * Implements the stream operations that rest on Read, Write and Seek, together with a window onto
 * part of another stream and streams over memory. Exact transfers and copying are built on the
 * basic calls and throw when one of them moves fewer bytes than asked. The window and memory
 * streams keep their own position, which Seek does not check against the size; Read returns 0
 * outside it. The growing memory stream keeps its size apart from its capacity, and its resizing
 * passes through SetCapacity.
 */
#include "rtl/stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rtl/exceptions.h"

namespace sx {

namespace {
constexpr int32_t kCopyChunk = 0xF000;
constexpr int64_t kMemoryDelta = 0x2000;  // heap growth unit of TMemoryStream
}  // namespace

// Measures by seeking to the end and back, so the stream must be seekable; the position is
// restored.
int64_t TStream::Size() {
  int64_t position = Seek(0, soFromCurrent);
  int64_t size = Seek(0, soFromEnd);
  Seek(position, soFromBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError();
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 means the whole source from its start; any other count copies from the source's
  // current position.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t total = count;
  // Holds at least 1 byte and at most kCopyChunk: a count of 100000 is copied as 61440 and then
  // 38560 bytes.
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 1), kCopyChunk)));
  while (count > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size())));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    count -= n;
  }
  return total;
}

int32_t TStreamWindow::Read(void* buffer, int32_t count) {
  const int64_t left = size_ - position_;
  if (count <= 0 || position_ < 0 || left <= 0) return 0;
  // The source is positioned only after a seek in the window. Consecutive reads rely on nobody
  // else moving the source in between.
  if (moved_) {
    source_.SetPosition(start_ + position_);
    moved_ = false;
  }
  const int32_t n = source_.Read(buffer, static_cast<int32_t>(std::min<int64_t>(left, count)));
  position_ += n;
  return n;
}

void RaiseInvalidStreamOperation() { throw EStreamError("Invalid stream operation"); }

// For streams that cannot go back or skip: at position 10, asking for the current position or
// seeking to 10 gives 10, and other seeks throw.
int64_t OneWaySeek(int64_t offset, uint16_t origin, int64_t position) {
  if ((origin == soFromCurrent && offset == 0) || (origin == soFromBeginning && offset == position)) return position;
  RaiseInvalidStreamOperation();
}

int32_t TStreamWindow::Write(const void*, int32_t) { RaiseInvalidStreamOperation(); }

int64_t TStreamWindow::Seek(int64_t offset, uint16_t origin) {
  const int64_t base = origin == soFromCurrent ? position_ : origin == soFromEnd ? size_ : 0;
  // Only notes the move; the next Read carries it out. In a window of 50 bytes starting at 100,
  // seeking -10 from the end gives 40, and reading resumes at 140 in the source with 10 bytes
  // left.
  if (base + offset != position_) {
    position_ = base + offset;
    moved_ = true;
  }
  return position_;
}

int32_t TCustomMemoryStream::Read(void* buffer, int32_t count) {
  if (position_ < 0 || count <= 0) return 0;
  int64_t available = size_ - position_;
  if (available <= 0) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(available, count));
  std::memcpy(buffer, static_cast<const char*>(memory_) + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, uint16_t origin) {
  switch (origin) {
    case soFromBeginning: position_ = offset; break;
    case soFromCurrent: position_ += offset; break;
    case soFromEnd: position_ = size_ + offset; break;
    default: break;
  }
  return position_;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
  if (size_ != 0) stream.WriteBuffer(memory_, static_cast<int32_t>(size_));
}

TMemoryStream::~TMemoryStream() { Clear(); }

void TMemoryStream::Clear() {
  // Frees the block while Memory() still points to it; only then are pointer and size reset.
  SetCapacity(0);
  SetPointer(nullptr, 0);
  position_ = 0;
}

void TMemoryStream::SetCapacity(int64_t newCapacity) {
  // ResizeBlock may round newCapacity up through the reference, so capacity_ is stored afterwards.
  // If it throws, block and capacity stay as they were.
  void* block = ResizeBlock(newCapacity);
  SetPointer(block, Size());
  capacity_ = newCapacity;
}

void TMemoryStream::SetSize(int64_t newSize) {
  int64_t oldPosition = position_;
  SetCapacity(newSize);
  SetPointer(Memory(), newSize);
  // Shrinking below the position pulls it back to the new end; otherwise it stays.
  if (oldPosition > newSize) Seek(0, soFromEnd);
}

void* TMemoryStream::ResizeBlock(int64_t& newCapacity) {
  // Rounds up to a multiple of 8192, so 1 gives 8192 and 8193 gives 16384. A request equal to the
  // current size is taken exactly, which trims the spare room.
  if (newCapacity > 0 && newCapacity != Size()) newCapacity = (newCapacity + (kMemoryDelta - 1)) & ~(kMemoryDelta - 1);
  void* block = Memory();
  if (newCapacity == capacity_) return block;
  if (newCapacity == 0) {
    std::free(block);
    return nullptr;
  }
  void* grown = std::realloc(block, static_cast<size_t>(newCapacity));
  if (grown == nullptr) throw EStreamError("Out of memory while expanding memory stream");
  return grown;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (position_ < 0 || count < 0) return 0;
  int64_t end = position_ + count;
  if (end > 0) {
    if (end > Size()) {
      // Capacity grows before the size is set; were Size() already equal to end, ResizeBlock would
      // skip the rounding and small writes would reallocate each time.
      if (end > capacity_) SetCapacity(end);
      SetPointer(Memory(), end);
    }
    std::memcpy(static_cast<char*>(Memory()) + position_, buffer, static_cast<size_t>(count));
    position_ = end;
  }
  return count;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  int64_t count = stream.Size();
  // Allocates the full size first so that the data can be read straight into the block. A position
  // within the new size is kept, not reset to 0.
  SetSize(count);
  if (count != 0) stream.ReadBuffer(Memory(), static_cast<int32_t>(count));
}

}  // namespace sx
