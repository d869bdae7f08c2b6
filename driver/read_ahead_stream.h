// A read-only stream whose bytes a thread of its own reads from the source ahead of the caller:
// the decipherer of an encrypted entry then runs while the inflater works, and the entry costs
// about the larger of the two instead of their sum.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <memory>

#include "driver/piece_ring.h"
#include "rtl/stream.h"
#include "rtl/win_handles.h"

namespace sx {

class TReadAheadStream : public TStream {
 public:
  // The reader for the decode chain: Size bytes of Source, or nullptr when no thread can start
  // (the chain then reads Source itself).
  static std::unique_ptr<TStream> Start(TStream& source, int32_t size);
  // Stops and joins the reader: Source is no longer touched once this returns.
  ~TReadAheadStream() override;

  // What the reader got, in order; 0 at the end. Raises what Source raised, where it raised it.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // Only reports the position (the bytes read).
  int64_t Seek(int64_t offset, uint16_t origin) override;

  // Pieces of this size are read ahead, this many at most: smaller ones cost more hand-overs
  // than the overlap wins.
  static constexpr int32_t kPieceSize = 1 << 20;
  static constexpr int kPieces = 4;

 private:
  TReadAheadStream(TStream& source, int32_t size);
  static DWORD WINAPI ThreadMain(void* self);
  void Run();

  TStream& source_;
  int32_t left_;  // the reader's: bytes still to read
  TPieceRing ring_;
  THandle thread_;
  TPieceRing::TPiece* reading_ = nullptr;  // the caller's piece
  int32_t offset_ = 0;
  int64_t position_ = 0;
  bool ended_ = false;
  // Set by the reader only, read by the caller after the hand-over of the failed piece.
  std::exception_ptr failure_;
  // Set by the caller when it gives up: the reader stops at its next piece.
  volatile LONG abandoned_ = 0;
};

}  // namespace sx
