/*
 * Decodes the files of a solid block one after the other through a chain of streams: a region of
 * the package, a deciphering stream where there is a password, the LZMA decoder and, if wanted, a
 * reader ahead. SeekTo and CopyTo both take their bytes through Next, which keeps position_.
 * Finish comes last, since it drops the reader ahead.
 */
#include "storage/solid_block.h"

#include <algorithm>

#include "crypto/blowfish.h"
#include "crypto/cipher_stream.h"
#include "rtl/exceptions.h"
#include "storage/codecs.h"

namespace sx {

namespace {

constexpr int32_t kBufferSize = 65536;

// Size bytes of Source from Start, read at their place whatever moved the source meanwhile.
class TRegion : public TStream {
 public:
  TRegion(TStream& source, int64_t start, int64_t size) : source_(source), start_(start), size_(size) {}
  int32_t Read(void* buffer, int32_t count) override {
    const int64_t left = size_ - position_;
    if (count <= 0 || left <= 0) return 0;
    source_.SetPosition(start_ + position_);
    // The smaller of the two is taken in 64 bits, so the cast cannot overflow.
    const int32_t n = source_.Read(buffer, static_cast<int32_t>(std::min<int64_t>(left, count)));
    position_ += n;
    return n;
  }
  int32_t Write(const void*, int32_t) override { throw EStreamError("the package is read-only"); }
  int64_t Seek(int64_t offset, uint16_t origin) override {
    // A position past the end is kept as it is; Read then returns 0.
    position_ = (origin == soFromCurrent ? position_ : origin == soFromEnd ? size_ : 0) + offset;
    return position_;
  }
  int64_t Size() override { return size_; }

 private:
  TStream& source_;
  int64_t start_, size_;
  int64_t position_ = 0;
};

}  // namespace

TSolidBlock::TSolidBlock(TStream& package, int64_t offset, const TFileInfo& first, const std::string& password,
                         TReadAhead readAhead, int32_t size)
    : package_(package),
      offset_(offset),
      first_(first),
      password_(password),
      readAhead_(readAhead),
      size_(size),
      buffer_(new uint8_t[kBufferSize]) {
  Open();
}

TSolidBlock::~TSolidBlock() { ahead_.reset(); }

void TSolidBlock::Open() {
  // Taken down from the last reader to the first, because each stream reads from the one before
  // it.
  ahead_.reset();
  decoder_.reset();
  decipher_.reset();
  region_ = std::make_unique<TRegion>(package_, offset_, first_.StoredSize);
  // What the decoder reads: the region itself, or the deciphering stream on top of it.
  TStream* stored = region_.get();
  if (!password_.empty()) {
    auto cipher = std::make_unique<TBlowfish>();
    cipher->SetKey(password_);
    decipher_ = std::make_unique<TDeCryptStream>(std::move(cipher), first_.PlainSize, *region_);
    stored = decipher_.get();
  }
  decoder_ = NewLzmaDecoder(*stored);
  if (readAhead_) ahead_ = readAhead_(*decoder_, size_);
  position_ = 0;
}

int32_t TSolidBlock::Next(uint8_t* buffer, int64_t count) {
  TStream& decoded = ahead_ ? *ahead_ : *decoder_;
  // At most kBufferSize bytes a call, which is all that buffer_ holds.
  const int32_t n = decoded.Read(buffer, static_cast<int32_t>(std::min<int64_t>(count, kBufferSize)));
  // Callers ask only for bytes that a file still needs, so getting none is an error here.
  if (n <= 0) throw EReadError("its solid block ends before the file does");
  position_ += n;
  return n;
}

void TSolidBlock::SeekTo(int64_t at) {
  // From position 500 to 200, Open sets the position to 0 and 200 bytes are decoded and dropped.
  if (at < position_) Open();
  while (position_ < at) Next(buffer_.get(), at - position_);
}

void TSolidBlock::CopyTo(TStream& target, int64_t count) {
  // The end is fixed before the loop, as Next moves position_.
  for (const int64_t end = position_ + count; position_ < end;) {
    const int32_t n = Next(buffer_.get(), end - position_);
    // A target that takes less (a full disk) is an error, not a shorter file.
    target.WriteBuffer(buffer_.get(), n);
  }
}

void TSolidBlock::Finish() {
  // The reader ahead stops at the block's size: what follows is read here, once it is joined.
  ahead_.reset();
  uint8_t probe;
  // This read also takes the last stream's end mark, so a block cut off before its mark raises an
  // error as well.
  if (decoder_->Read(&probe, 1) != 0) throw EReadError("its solid block decodes to more bytes than its files hold");
}

}  // namespace sx
