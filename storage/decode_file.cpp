#include "storage/decode_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/blowfish.h"
#include "crypto/cipher_stream.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "storage/codecs.h"

namespace sx {

namespace {

// Counts of one entry, which never reach 4 GiB, for formatting.
unsigned Bytes(int64_t n) { return static_cast<unsigned>(n); }

}  // namespace

TDecodedBound::TDecodedBound(const TFileInfo& file, TDecodedSize size)
    : limit_(size == TDecodedSize::Recorded ? static_cast<uint32_t>(file.OriginalSize) : INT64_MAX) {}

void TDecodedBound::Take(int32_t n) {
  if (n > limit_ - done_)
    throw EReadError(Format("it decodes to more than the %u bytes that its entry records", Bytes(limit_)));
  done_ += n;
}

void TDecodedBound::Finish() const {
  if (limit_ != INT64_MAX && done_ != limit_)
    throw EReadError(
        Format("it decodes to %u bytes instead of the %u that its entry records", Bytes(done_), Bytes(limit_)));
}

void CopyBounded(TStream& source, TStream& target, TDecodedBound& bound) {
  std::vector<uint8_t> buffer(61440);
  for (int32_t n; (n = source.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) {
    bound.Take(n);
    // A target that takes less (a full disk) is an error, not a shorter file.
    target.WriteBuffer(buffer.data(), n);
  }
}

bool DecodeFile(TStream& source, TStream& target, const std::string& password, const TFileInfo& file,
                TSummingTarget* summing, TReadAhead readAhead, TDecodedSize size) {
  TDecodedBound bound(file, size);
  std::unique_ptr<TDeCryptStream> decrypt;
  std::unique_ptr<TStream> ahead;  // after the decipherer: stopped before it goes
  TStream* stored = &source;
  if (!password.empty()) {
    auto cipher = std::make_unique<TBlowfish>();
    cipher->SetKey(password);
    decrypt = std::make_unique<TDeCryptStream>(std::move(cipher), file.PlainSize, source);
    stored = decrypt.get();
    // Ahead only of a decoder: a plain copy has nothing to do meanwhile.
    if (readAhead && file.Compressed != kStoredAsIs) ahead = readAhead(*decrypt, file.PlainSize);
    if (ahead) stored = ahead.get();
  }
  if (file.Compressed == kDeflated) {
    InflateEntry(*stored, target, summing, bound);
  } else if (file.Compressed == kSolidFirst) {
    CopyBounded(*NewLzmaDecoder(*stored), target, bound);
  } else if (file.Compressed == kStoredAsIs) {
    CopyBounded(*stored, target, bound);
  } else {
    throw EReadError("its entry does not say how its bytes are stored");
  }
  bound.Finish();
  return true;
}

}  // namespace sx
