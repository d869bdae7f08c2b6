// The stand-in of the inflater in a program that reads solid packages only.
#include "rtl/exceptions.h"
#include "storage/codecs.h"

namespace sx {

void InflateEntry(TStream&, TStream&, TSummingTarget*, TDecodedBound&) {
  throw EReadError("it is compressed with deflate, which this setup program does not decode");
}

}  // namespace sx
