#include "storage/decode_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/blowfish.h"
#include "crypto/cipher_stream.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "storage/decompression_stream.h"

namespace sx {

namespace {

// Counts of one entry, which never reach 4 GiB, for formatting.
unsigned Bytes(int64_t n) { return static_cast<unsigned>(n); }

// How many bytes an entry may still decode to; unbounded for TDecodedSize::Any.
class TDecodedBound {
 public:
  TDecodedBound(const TFileInfo& file, TDecodedSize size)
      : limit_(size == TDecodedSize::Recorded ? static_cast<uint32_t>(file.OriginalSize) : INT64_MAX) {}
  void Take(int32_t n) {
    if (n > limit_ - done_)
      throw EReadError(Format("it decodes to more than the %u bytes that its entry records", Bytes(limit_)));
    done_ += n;
  }
  void Finish() const {
    if (limit_ != INT64_MAX && done_ != limit_)
      throw EReadError(
          Format("it decodes to %u bytes instead of the %u that its entry records", Bytes(done_), Bytes(limit_)));
  }

 private:
  int64_t limit_;
  int64_t done_ = 0;
};

void CopyBounded(TStream& source, TStream& target, TDecodedBound& bound) {
  std::vector<uint8_t> buffer(61440);
  for (int32_t n; (n = source.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) {
    bound.Take(n);
    // A target that takes less (a full disk) is an error, not a shorter file.
    target.WriteBuffer(buffer.data(), n);
  }
}

}  // namespace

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
    // Ahead only of an inflater: a plain copy has nothing to do meanwhile.
    if (readAhead && file.Compressed != 0) ahead = readAhead(*decrypt, file.PlainSize);
    if (ahead) stored = ahead.get();
  }
  if (file.Compressed != 0) {
    TDecompressionStream inflate(*stored);
    if (!summing) {
      CopyBounded(inflate, target, bound);
      bound.Finish();
      return true;
    }
    inflate.LeaveCheckToCaller();
    for (;;) {
      int32_t room = 0;
      uint8_t* at = summing->Room(room);
      const int32_t n = inflate.Read(at, room);
      if (n <= 0) break;
      bound.Take(n);
      summing->Commit(n);
    }
    inflate.VerifyCheck(summing->FinishAndSum());
  } else {
    CopyBounded(*stored, target, bound);
  }
  bound.Finish();
  return true;
}

}  // namespace sx
