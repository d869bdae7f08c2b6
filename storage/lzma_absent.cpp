// The stand-in of the LZMA decoder in a program that reads file-by-file packages only.
#include "rtl/exceptions.h"
#include "storage/codecs.h"

namespace sx {

std::unique_ptr<TStream> NewLzmaDecoder(TStream&) {
  throw EReadError("it is compressed with LZMA, which this setup program does not decode");
}

}  // namespace sx
