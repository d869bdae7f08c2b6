// The decode chain on arbitrary stored bytes. The first byte chooses the chain (bit 0 zlib, bit 2
// a solid block's LZMA streams, bit 1 encrypted), the next two give the plain size of an
// encrypted entry.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "rtl/little_endian.h"
#include "storage/decode_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  sx::TFileInfo file;
  file.Compressed = (data[0] & 4) ? sx::kSolidFirst : data[0] & 1;
  const bool encrypted = (data[0] & 2) != 0;
  file.PlainSize = sx::le::Load<uint16_t>(data + 1);
  sx::fuzz::TBytes source(data + 3, size - 3);
  sx::fuzz::TBoundedSink sink;
  try {
    sx::DecodeFile(source, sink, encrypted ? "key" : "", file);
  } catch (const std::exception&) {
  }
  return 0;
}
