// The setup INF's registry-line grammar on arbitrary lines, and the readers of its data: what
// the grammar accepts must hold what the setup relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtl/exceptions.h"
#include "system/inf_registry_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const sx::TInfRegistryLine line = sx::ParseInfRegistryLine(text);
  // No accepted line may name a whole root: a key of backslashes only, or none.
  if (!line.Malformed && line.Key.find_first_not_of('\\') == std::string::npos) std::abort();
  sx::ProfileSectionLine(text);
  sx::QuoteInfString(line.Data);
  try {
    if (line.Type == sx::TInfValueType::Binary && sx::ParseInfBinary(line.Data, 1024).size() > 1024) std::abort();
  } catch (const sx::EConvertError&) {
  }
  try {
    sx::ParseInfNumber(line.Data);
  } catch (const sx::EConvertError&) {
  }
  return 0;
}
