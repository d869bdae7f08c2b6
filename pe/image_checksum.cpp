#include "pe/image_checksum.h"

#include <memory>

#include "rtl/little_endian.h"

namespace sx::pe {

namespace {

// Where the DOS header keeps the PE headers' offset, and where the checksum lies after them:
// the signature, the 20-byte file header, then 64 bytes into the optional header.
constexpr uint32_t kLfanewOffset = 0x3C;
constexpr uint32_t kChecksumAfterPe = 4 + 20 + 64;

uint32_t FieldOffsetOf(const std::string& bytes) {
  return bytes.size() >= 64
             ? le::Load<uint32_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + kLfanewOffset) + kChecksumAfterPe
             : UINT32_MAX - 4;
}

}  // namespace

void TImageChecksum::Add(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint8_t* end = p + size;
  auto word = [&](uint64_t at, uint32_t value) {
    if (at != field_ && at != field_ + 2) sum_ += value;
  };
  if (p < end && position_ % 2 == 1) {
    word(position_ - 1, pendingLow_ | uint32_t(*p++) << 8);
    ++position_;
  }
  for (; end - p >= 2; p += 2, position_ += 2) word(position_, p[0] | uint32_t(p[1]) << 8);
  if (p < end) {
    pendingLow_ = *p;
    ++position_;
  }
}

uint32_t TImageChecksum::Value() const {
  uint64_t sum = sum_;
  if (position_ % 2 == 1 && position_ - 1 != field_ && position_ - 1 != field_ + 2) sum += pendingLow_;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + position_);
}

uint32_t ImageChecksum(const std::string& bytes) {
  TImageChecksum sum(FieldOffsetOf(bytes));
  sum.Add(bytes.data(), bytes.size());
  return sum.Value();
}

bool ReadImageChecksums(TStream& image, TImageChecksums& sums) {
  constexpr int32_t kPiece = 1 << 20;
  const auto buffer = std::make_unique<uint8_t[]>(kPiece);
  int32_t n = image.Read(buffer.get(), kPiece);
  if (n < 64 || buffer[0] != 'M' || buffer[1] != 'Z') return false;
  const uint32_t pe = le::Load<uint32_t>(buffer.get() + kLfanewOffset);
  const uint64_t field = uint64_t{pe} + kChecksumAfterPe;
  // The headers lie in the first piece in every image that a linker or sxpack writes.
  if (field + 4 > static_cast<uint64_t>(n) || buffer[pe] != 'P' || buffer[pe + 1] != 'E' || buffer[pe + 2] != 0 ||
      buffer[pe + 3] != 0)
    return false;
  sums.Stored = le::Load<uint32_t>(buffer.get() + field);
  TImageChecksum sum(field);
  do sum.Add(buffer.get(), static_cast<size_t>(n));
  while ((n = image.Read(buffer.get(), kPiece)) > 0);
  sums.Computed = sum.Value();
  return true;
}

}  // namespace sx::pe
