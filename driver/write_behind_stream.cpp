#include "driver/write_behind_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "rtl/exceptions.h"

namespace sx {

TWriteBehindStream::TWriteBehindStream(TStream& target) : target_(target), sum_(adler32(0, nullptr, 0)) {
  for (TPiece& piece : pieces_) piece.data.reset(new uint8_t[kPieceSize]);
  free_.Attach(::CreateSemaphoreA(nullptr, kPieces, kPieces, nullptr));
  full_.Attach(::CreateSemaphoreA(nullptr, 0, kPieces, nullptr));
  // Without its thread the stream writes straight through: slower, never wrong.
  if (free_ && full_) thread_.Attach(::CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr));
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
  for (int index = 0;; index = (index + 1) % kPieces) {
    ::WaitForSingleObject(full_.Get(), INFINITE);
    TPiece& piece = pieces_[index];
    const bool last = piece.last;
    if (!failed_ && !abandoned_ && piece.size > 0) {
      try {
        // As the decode chain's copy writes: the target raises what it cannot write.
        target_.WriteBuffer(piece.data.get(), piece.size);
        sum_ = adler32_z(sum_, piece.data.get(), static_cast<size_t>(piece.size));
      } catch (...) {
        failure_ = std::current_exception();
        ::InterlockedExchange(&failed_, 1);
      }
    }
    ::ReleaseSemaphore(free_.Get(), 1, nullptr);
    if (last) return;
  }
}

void TWriteBehindStream::RaiseFailure() {
  if (failed_) std::rethrow_exception(failure_);
}

void TWriteBehindStream::Submit(bool last) {
  pieces_[filling_].last = last;
  filling_ = -1;
  ::ReleaseSemaphore(full_.Get(), 1, nullptr);
}

void TWriteBehindStream::WriteThrough(const void* buffer, int32_t count) {
  target_.WriteBuffer(buffer, count);
  sum_ = adler32_z(sum_, static_cast<const Bytef*>(buffer), static_cast<size_t>(count));
  queued_ += count;
}

uint8_t* TWriteBehindStream::Room(int32_t& size) {
  // Written through, the first piece is the room: Commit writes it at once.
  if (WritesThrough()) {
    size = kPieceSize;
    return pieces_[0].data.get();
  }
  RaiseFailure();
  if (filling_ < 0) {
    ::WaitForSingleObject(free_.Get(), INFINITE);
    filling_ = next_;
    next_ = (next_ + 1) % kPieces;
    pieces_[filling_].size = 0;
    RaiseFailure();
  }
  TPiece& piece = pieces_[filling_];
  size = kPieceSize - piece.size;
  return piece.data.get() + piece.size;
}

void TWriteBehindStream::Commit(int32_t count) {
  if (count <= 0) return;
  if (WritesThrough()) {
    WriteThrough(pieces_[0].data.get(), count);
    return;
  }
  TPiece& piece = pieces_[filling_];
  piece.size += count;
  queued_ += count;
  if (piece.size == kPieceSize) Submit(false);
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
  if (filling_ < 0) {
    ::WaitForSingleObject(free_.Get(), INFINITE);
    filling_ = next_;
    next_ = (next_ + 1) % kPieces;
    pieces_[filling_].size = 0;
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
  return sum_;
}

int32_t TWriteBehindStream::Read(void*, int32_t) { throw EStreamError("Invalid stream operation"); }

int64_t TWriteBehindStream::Seek(int64_t offset, uint16_t origin) {
  if ((origin == soFromCurrent && offset == 0) || (origin == soFromBeginning && offset == queued_)) return queued_;
  throw EStreamError("Invalid stream operation");
}

}  // namespace sx
