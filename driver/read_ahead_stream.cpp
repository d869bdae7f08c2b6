/*
 * A background thread fills ring pieces from the source while Read copies them out to the caller
 * in the same order. Run ends after the piece it marks last, which is the one that reaches the
 * size limit, the source's early end or an exception. An exception is kept in failure_ and raised
 * again by Read once the bytes before it are delivered.
 */
#include "driver/read_ahead_stream.h"

#include <algorithm>
#include <cstring>

#include "rtl/exceptions.h"

namespace sx {

std::unique_ptr<TStream> TReadAheadStream::Start(TStream& source, int32_t size) {
  std::unique_ptr<TReadAheadStream> stream(new TReadAheadStream(source, size));
  if (!stream->thread_) return nullptr;
  return stream;
}

TReadAheadStream::TReadAheadStream(TStream& source, int32_t size)
    : source_(source), left_(std::max(size, 0)), ring_(kPieces, kPieceSize) {
  if (ring_.Valid()) thread_.Attach(::CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr));
}

TReadAheadStream::~TReadAheadStream() {
  if (!thread_) return;
  // A reader waiting for a free piece wakes and stops; one inside a piece finishes it first.
  ::InterlockedExchange(&abandoned_, 1);
  ring_.PassFree();
  ::WaitForSingleObject(thread_.Get(), INFINITE);
}

DWORD WINAPI TReadAheadStream::ThreadMain(void* self) {
  static_cast<TReadAheadStream*>(self)->Run();
  return 0;
}

void TReadAheadStream::Run() {
  for (;;) {
    TPieceRing::TPiece& piece = ring_.WaitFree();
    if (abandoned_) return;
    const int32_t wanted = std::min(kPieceSize, left_);
    piece.size = 0;
    bool failed = false;  // after the bytes the piece holds
    try {
      while (piece.size < wanted) {
        const int32_t n = source_.Read(piece.data.get() + piece.size, wanted - piece.size);
        if (n <= 0) {
          // Makes the subtraction below come to zero: if the source stops after 300 bytes, left_
          // becomes 300, then 0, and the piece is marked last.
          left_ = piece.size;  // the source ended early: so does the stream
          break;
        }
        piece.size += n;
      }
      left_ -= piece.size;
    } catch (...) {
      failure_ = std::current_exception();
      failed = true;
    }
    piece.last = failed || left_ == 0;
    // Copied before the hand-over, because from PassFull on the piece belongs to the caller, who
    // may already be giving it back.
    const bool last = piece.last;
    ring_.PassFull();
    if (last) return;
  }
}

int32_t TReadAheadStream::Read(void* buffer, int32_t count) {
  if (ended_) {
    if (failure_) std::rethrow_exception(failure_);
    return 0;
  }
  if (count <= 0) return 0;
  if (!reading_) {
    reading_ = &ring_.WaitFull();
    offset_ = 0;
  }
  const int32_t n = std::min(count, reading_->size - offset_);
  std::memcpy(buffer, reading_->data.get() + offset_, static_cast<size_t>(n));
  offset_ += n;
  position_ += n;
  if (offset_ == reading_->size) {
    // Taken before PassFree, after which the thread may refill the piece.
    ended_ = reading_->last;
    reading_ = nullptr;
    ring_.PassFree();
    // The bytes before a failure arrive first; the failure with the next read.
    if (n == 0) return Read(buffer, count);
  }
  return n;
}

int32_t TReadAheadStream::Write(const void*, int32_t) { RaiseInvalidStreamOperation(); }

int64_t TReadAheadStream::Seek(int64_t offset, uint16_t origin) { return OneWaySeek(offset, origin, position_); }

}  // namespace sx
