// The PE reader on arbitrary files, and the writer on whatever the reader accepts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pe/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    sx::pe::TPeImage image(std::string(reinterpret_cast<const char*>(data), size));
    image.FindRcData("SX_STORAGE");
    std::string written = image.WithResources(
        {{sx::pe::TResourceId::Number(sx::pe::kRtRcData), sx::pe::TResourceId::Named("SX_STORAGE"), 0, 0, "package"}});
    sx::pe::TPeImage reread(written);
    const sx::pe::TResource* storage = reread.FindRcData("SX_STORAGE");
    if (!storage || storage->Data != "package" || storage->Ref.Source) __builtin_trap();
  } catch (const sx::pe::EPeFormatError&) {
  }
  return 0;
}
