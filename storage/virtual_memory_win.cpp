#include <windows.h>

#include "storage/virtual_memory.h"
#include "storage/virtual_memory_stream.h"

namespace sx {

int32_t SystemPageSize() {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return static_cast<int32_t>(info.dwPageSize);
}

void* CommitRegion(int64_t size) noexcept {
  if (size <= 0 || size > 0x7FFFFFFF) return nullptr;
  return ::VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT, PAGE_READWRITE);
}

void ReleaseRegion(void* region, int64_t) noexcept {
  if (region != nullptr) ::VirtualFree(region, 0, MEM_RELEASE);
}

}  // namespace sx
