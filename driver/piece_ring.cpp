#include "driver/piece_ring.h"

#include <algorithm>

namespace sx {

TPieceRing::TPieceRing(int count, int32_t pieceSize) : count_(std::min(count, kMostPieces)) {
  for (int i = 0; i < count_; ++i) pieces_[i].data.reset(new uint8_t[static_cast<size_t>(pieceSize)]);
  free_.Attach(::CreateSemaphoreW(nullptr, count_, count_, nullptr));
  full_.Attach(::CreateSemaphoreW(nullptr, 0, count_, nullptr));
}

TPieceRing::TPiece& TPieceRing::Take(THandle& semaphore, int& next) noexcept {
  ::WaitForSingleObject(semaphore.Get(), INFINITE);
  TPiece& piece = pieces_[next];
  next = (next + 1) % count_;
  return piece;
}

TPieceRing::TPiece& TPieceRing::WaitFree() noexcept { return Take(free_, nextFree_); }

void TPieceRing::PassFull() noexcept { ::ReleaseSemaphore(full_.Get(), 1, nullptr); }

TPieceRing::TPiece& TPieceRing::WaitFull() noexcept { return Take(full_, nextFull_); }

void TPieceRing::PassFree() noexcept { ::ReleaseSemaphore(free_.Get(), 1, nullptr); }

}  // namespace sx
