#include "rtl/resource_stream.h"

#include "rtl/exceptions.h"

namespace sx {

TResourceStream::TResourceStream(HMODULE module, const std::string& name, LPCSTR type) {
  HRSRC info = ::FindResourceA(module, name.c_str(), type);
  if (info == nullptr) throw EResNotFound(name);
  // Resource memory belongs to the module; it is neither freed nor unlocked here.
  HGLOBAL data = ::LoadResource(module, info);
  void* memory = data ? ::LockResource(data) : nullptr;
  if (memory == nullptr) throw EResNotFound(name);
  SetPointer(memory, ::SizeofResource(module, info));
}

int32_t TResourceStream::Write(const void*, int32_t) {
  throw EStreamError("Can't write to a read-only resource stream");
}

}  // namespace sx
