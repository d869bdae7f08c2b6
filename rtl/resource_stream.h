// A read-only stream over a resource of a loaded module (also of a module loaded as data).
#pragma once

#include <windows.h>

#include <string>

#include "rtl/stream.h"

namespace sx {

class TResourceStream : public TCustomMemoryStream {
 public:
  // A missing resource raises EResNotFound.
  TResourceStream(HMODULE module, const std::string& name, LPCSTR type);
  int32_t Write(const void* buffer, int32_t count) override;
};

}  // namespace sx
