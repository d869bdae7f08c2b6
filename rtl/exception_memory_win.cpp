// The memory of the exceptions in flight, from the C runtime's heap alone. The compiler's
// library keeps an emergency pool beside it for throwing when the heap is exhausted (allocated
// at start, with the thread library's mutex around it); a setup that far out of memory ends
// either way, and here it ends at once, with std::terminate, as the library's own functions do
// when their pool is exhausted too. The same four functions, with the library's contract.
#include "rtl/exception_memory_win.h"

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

using sx::kDependentExceptionSize;
using sx::kExceptionRecordSize;

void* Allocate(std::size_t size, std::size_t zeroed) noexcept {
  void* memory = std::malloc(size);
  if (memory == nullptr) std::terminate();
  std::memset(memory, 0, zeroed);
  return memory;
}

}  // namespace

extern "C" {

void* __cxa_allocate_exception(std::size_t size) noexcept {
  return static_cast<char*>(Allocate(size + kExceptionRecordSize, kExceptionRecordSize)) + kExceptionRecordSize;
}

void __cxa_free_exception(void* object) noexcept { std::free(static_cast<char*>(object) - kExceptionRecordSize); }

void* __cxa_allocate_dependent_exception() noexcept {
  return Allocate(kDependentExceptionSize, kDependentExceptionSize);
}

void __cxa_free_dependent_exception(void* record) noexcept { std::free(record); }
}
