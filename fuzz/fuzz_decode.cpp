// The decode chain on arbitrary stored bytes. The first byte chooses the chain, the next two
// give the plain size of an encrypted entry.
#include <cstddef>
#include <cstdint>

#include "storage/decode_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  sx::TFileInfo file;
  file.Compressed = data[0] & 1;
  const bool encrypted = (data[0] & 2) != 0;
  file.PlainSize = data[1] | (data[2] << 8);
  sx::fuzz::TBytes source(data + 3, size - 3);
  sx::fuzz::TBoundedSink sink;
  try {
    sx::DecodeFile(source, sink, encrypted ? "key" : "", file);
  } catch (const std::exception&) {
  }
  return 0;
}
