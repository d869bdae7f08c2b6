// A write-only stream that hands what it is given to a thread of its own, which writes it to
// the target stream and sums its Adler-32 while the caller goes on decoding: an install then
// costs about the larger of inflating and writing instead of their sum, and the stream's check
// is not the inflater's to compute.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <memory>

#include "driver/piece_ring.h"
#include "rtl/stream.h"
#include "rtl/win_handles.h"
#include "storage/decode_file.h"

namespace sx {

class TWriteBehindStream : public TStream, public TSummingTarget {
 public:
  // Starts the writer thread; raises EStreamError when it cannot be started.
  explicit TWriteBehindStream(TStream& target);
  // Stops and joins the writer thread; what was not written yet is dropped.
  ~TWriteBehindStream() override;

  // Queues Count bytes; raises what the target raised for an earlier piece.
  int32_t Write(const void* buffer, int32_t count) override;
  // Writes what is queued and joins the writer; raises what the target raised.
  void Finish();
  // The free part of the piece being filled (a new one is waited for when needed).
  uint8_t* Room(int32_t& size) override;
  void Commit(int32_t count) override;
  // Finish, then the Adler-32 of every byte written.
  uint32_t FinishAndSum() override;

  int32_t Read(void* buffer, int32_t count) override;
  // Only reports the position (the bytes queued).
  int64_t Seek(int64_t offset, uint16_t origin) override;

  // Watch is called on the caller's thread with the bytes queued so far, each time a piece is
  // handed to the writer; what it raises leaves the write.
  using TWatch = void (*)(void* context, int64_t queued);
  void SetWatch(TWatch watch, void* context) {
    watch_ = watch;
    watchContext_ = context;
  }

  // Pieces of this size reach the target; this many are in flight at most.
  static constexpr int32_t kPieceSize = 1 << 20;
  // Eight: a write now and then waits for the system's cache to drain, and the inflater goes on
  // meanwhile (8 MiB, within what a large file may cost).
  static constexpr int kPieces = 8;

 private:
  static DWORD WINAPI ThreadMain(void* self);
  void Run();
  // The piece being filled is handed to the writer; the next one is waited for.
  void Submit(bool last);
  void Stop();
  void RaiseFailure();
  // Without the thread (it could not start, or has finished) bytes go straight to the target.
  bool WritesThrough() const { return !thread_ || finished_; }
  void WriteThrough(const void* buffer, int32_t count);

  TStream& target_;
  TPieceRing ring_;
  THandle thread_;
  TPieceRing::TPiece* filling_ = nullptr;  // the caller's piece
  int64_t queued_ = 0;
  uint32_t sum_;  // the writer's, or the caller's while there is no writer
  bool finished_ = false;
  // Set by the writer only, read by the caller after a semaphore hand-over.
  volatile LONG failed_ = 0;
  std::exception_ptr failure_;
  // Set by the caller when it gives up: the writer drops what is left.
  volatile LONG abandoned_ = 0;
  TWatch watch_ = nullptr;
  void* watchContext_ = nullptr;
};

}  // namespace sx
