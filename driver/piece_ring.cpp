#include "driver/piece_ring.h"

#include <algorithm>

namespace sx {

TPieceRing::TPieceRing(int count, int32_t pieceSize) : count_(std::min(count, kMostPieces)) {
  for (int i = 0; i < count_; ++i) pieces_[i].data.reset(new uint8_t[static_cast<size_t>(pieceSize)]);
  free_.Attach(::CreateSemaphoreA(nullptr, count_, count_, nullptr));
  full_.Attach(::CreateSemaphoreA(nullptr, 0, count_, nullptr));
}

TPieceRing::TPiece& TPieceRing::WaitFree() {
  ::WaitForSingleObject(free_.Get(), INFINITE);
  TPiece& piece = pieces_[nextFree_];
  nextFree_ = (nextFree_ + 1) % count_;
  return piece;
}

void TPieceRing::PassFull() { ::ReleaseSemaphore(full_.Get(), 1, nullptr); }

TPieceRing::TPiece& TPieceRing::WaitFull() {
  ::WaitForSingleObject(full_.Get(), INFINITE);
  TPiece& piece = pieces_[nextFull_];
  nextFull_ = (nextFull_ + 1) % count_;
  return piece;
}

void TPieceRing::PassFree() { ::ReleaseSemaphore(free_.Get(), 1, nullptr); }

}  // namespace sx
