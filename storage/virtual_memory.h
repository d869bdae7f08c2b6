// The system's virtual memory: committed, read-write regions outside the heap.
#pragma once

#include <cstdint>

namespace sx {

// nullptr when the region cannot be had.
void* CommitRegion(int64_t size) noexcept;
void ReleaseRegion(void* region, int64_t size) noexcept;

}  // namespace sx
