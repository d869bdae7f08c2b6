#include <sys/mman.h>
#include <unistd.h>

#include "storage/virtual_memory.h"
#include "storage/virtual_memory_stream.h"

namespace sx {

int32_t SystemPageSize() { return static_cast<int32_t>(::sysconf(_SC_PAGESIZE)); }

void* CommitRegion(int64_t size) noexcept {
  void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void ReleaseRegion(void* region, int64_t size) noexcept {
  if (region != nullptr) ::munmap(region, static_cast<size_t>(size));
}

}  // namespace sx
