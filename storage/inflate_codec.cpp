/*
 * Inflates one stored entry, either through CopyBounded or straight into the room of a summing
 * target, whose own sum of the bytes then takes the place of zlib's trailer check.
 */
#include "storage/codecs.h"
#include "storage/decompression_stream.h"

namespace sx {

void InflateEntry(TStream& stored, TStream& target, TSummingTarget* summing, TDecodedBound& bound) {
  TDecompressionStream inflate(stored);
  if (!summing) {
    CopyBounded(inflate, target, bound);
    return;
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
}

}  // namespace sx
