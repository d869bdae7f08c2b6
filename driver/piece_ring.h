// Pieces of a stream that one thread fills and another empties, handed over by two semaphores:
// the filler waits for a free piece, the emptier for a full one, each taking them in ring order.
// Each side keeps to its own calls; the hand-over orders their memory.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "rtl/win_handles.h"

namespace sx {

class TPieceRing {
 public:
  struct TPiece {
    std::unique_ptr<uint8_t[]> data;
    int32_t size = 0;
    bool last = false;  // nothing follows it
  };

  static constexpr int kMostPieces = 8;

  // Count (at most kMostPieces) pieces of PieceSize bytes, all free.
  TPieceRing(int count, int32_t pieceSize);
  // False when the semaphores could not be made: no thread may use the ring then.
  bool Valid() const { return free_ && full_; }
  // A piece for use without a second thread.
  TPiece& Spare() { return pieces_[0]; }

  // The filler's side: the next free piece (waited for), and handing it over filled.
  TPiece& WaitFree() noexcept;
  void PassFull() noexcept;
  // The emptier's side: the next full piece (waited for), and handing it back (which also
  // wakes a filler that waits, to see whether it is to stop).
  TPiece& WaitFull() noexcept;
  void PassFree() noexcept;

 private:
  // Waits for Semaphore, then the piece at Next, which moves on.
  TPiece& Take(THandle& semaphore, int& next) noexcept;

  TPiece pieces_[kMostPieces];
  int count_;
  THandle free_;
  THandle full_;
  int nextFree_ = 0;  // the filler's
  int nextFull_ = 0;  // the emptier's
};

}  // namespace sx
