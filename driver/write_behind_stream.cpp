#include "driver/write_behind_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "driver/stub_codec.h"
#include "rtl/exceptions.h"

namespace sx {

namespace {

// The Adler-32 that checks an inflated entry; the stub of solid packages has none to check.
uint32_t Sum(uint32_t sum, const void* bytes, int32_t count) {
  if constexpr (kSolidStub) return sum;
  return static_cast<uint32_t>(adler32_z(sum, static_cast<const Bytef*>(bytes), static_cast<size_t>(count)));
}

}  // namespace

TWriteBehindStream::TWriteBehindStream(TStream& target)
    : target_(target), ring_(kPieces, kPieceSize), sum_(1) {  // the Adler-32 of nothing
  // Without its thread the stream writes straight through: slower, never wrong.
  if (ring_.Valid()) thread_.Attach(::CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr));
}

TWriteBehindStream::~TWriteBehindStream() {
  // Ended early (an error passes): the writer drops what is left and is joined.
  ::InterlockedExchange(&abandoned_, 1);
  Stop();
}

DWORD WINAPI TWriteBehindStream::ThreadMain(void* self) {
  static_cast<TWriteBehindStream*>(self)->Run();
  return 0;
}

void TWriteBehindStream::Run() {
  for (;;) {
    const TPieceRing::TPiece& piece = ring_.WaitFull();
    const bool last = piece.last;
    if (!failed_ && !abandoned_ && piece.size > 0) {
      try {
        // As the decode chain's copy writes: the target raises what it cannot write.
        target_.WriteBuffer(piece.data.get(), piece.size);
        sum_ = Sum(sum_, piece.data.get(), piece.size);
      } catch (...) {
        failure_ = std::current_exception();
        ::InterlockedExchange(&failed_, 1);
      }
    }
    ring_.PassFree();
    if (last) return;
  }
}

void TWriteBehindStream::RaiseFailure() {
  if (failed_) std::rethrow_exception(failure_);
}

void TWriteBehindStream::Submit(bool last) {
  filling_->last = last;
  filling_ = nullptr;
  ring_.PassFull();
}

void TWriteBehindStream::WriteThrough(const void* buffer, int32_t count) {
  target_.WriteBuffer(buffer, count);
  sum_ = Sum(sum_, buffer, count);
  queued_ += count;
}

uint8_t* TWriteBehindStream::Room(int32_t& size) {
  // Written through, the first piece is the room: Commit writes it at once.
  if (WritesThrough()) {
    size = kPieceSize;
    return ring_.Spare().data.get();
  }
  RaiseFailure();
  if (!filling_) {
    filling_ = &ring_.WaitFree();
    filling_->size = 0;
    // Checked again because the writer may have failed while this call waited for the piece.
    RaiseFailure();
  }
  size = kPieceSize - filling_->size;
  return filling_->data.get() + filling_->size;
}

void TWriteBehindStream::Commit(int32_t count) {
  if (count <= 0) return;
  if (WritesThrough()) {
    WriteThrough(ring_.Spare().data.get(), count);
    return;
  }
  filling_->size += count;
  queued_ += count;
  if (filling_->size == kPieceSize) {
    Submit(false);
    if (watch_) watch_(watchContext_, queued_);
  }
}

int32_t TWriteBehindStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (WritesThrough()) {
    WriteThrough(buffer, count);
    return count;
  }
  const uint8_t* from = static_cast<const uint8_t*>(buffer);
  for (int32_t left = count; left > 0;) {
    int32_t room = 0;
    uint8_t* at = Room(room);
    const int32_t n = std::min(left, room);
    std::memcpy(at, from, static_cast<size_t>(n));
    Commit(n);
    from += n;
    left -= n;
  }
  return count;
}

void TWriteBehindStream::Stop() {
  if (!thread_) return;
  // The last mark needs a piece to travel on, so with none being filled an empty one is sent.
  if (!filling_) {
    filling_ = &ring_.WaitFree();
    filling_->size = 0;
  }
  Submit(true);
  ::WaitForSingleObject(thread_.Get(), INFINITE);
  thread_.Close();
}

void TWriteBehindStream::Finish() {
  if (finished_) return;
  Stop();
  finished_ = true;
  RaiseFailure();
}

uint32_t TWriteBehindStream::FinishAndSum() {
  Finish();
  // Safe to read without a lock, as Finish has joined the writer.
  return sum_;
}

int32_t TWriteBehindStream::Read(void*, int32_t) { RaiseInvalidStreamOperation(); }

int64_t TWriteBehindStream::Seek(int64_t offset, uint16_t origin) { return OneWaySeek(offset, origin, queued_); }

}  // namespace sx
