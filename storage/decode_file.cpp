#include "storage/decode_file.h"

#include <memory>

#include "crypto/blowfish.h"
#include "crypto/cipher_stream.h"
#include "storage/decompression_stream.h"

namespace sx {

bool DecodeFile(TStream& source, TStream& target, const std::string& password, const TFileInfo& file,
                TSummingTarget* summing, TReadAhead readAhead) {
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
      CopyStream(inflate, target);
      return true;
    }
    inflate.LeaveCheckToCaller();
    for (;;) {
      int32_t room = 0;
      uint8_t* at = summing->Room(room);
      const int32_t n = inflate.Read(at, room);
      if (n <= 0) break;
      summing->Commit(n);
    }
    inflate.VerifyCheck(summing->FinishAndSum());
  } else {
    CopyStream(*stored, target);
  }
  return true;
}

}  // namespace sx
