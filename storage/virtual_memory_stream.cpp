#include "storage/virtual_memory_stream.h"

#include <algorithm>
#include <cstring>

#include "rtl/exceptions.h"
#include "storage/virtual_memory.h"

namespace sx {

TVirtualMemoryStream::TVirtualMemoryStream(int32_t granularity, bool trimOnWrite)
    : granularity_(granularity), trimOnWrite_(trimOnWrite) {
  const int32_t page = SystemPageSize();
  if (granularity_ <= 0) granularity_ = page;
  if (granularity_ % page != 0) granularity_ = (granularity_ / page + 1) * page;
}

TVirtualMemoryStream::~TVirtualMemoryStream() { Clear(); }

void* TVirtualMemoryStream::ResizeBlock(int64_t& newCapacity) {
  if (newCapacity > 0) newCapacity = (newCapacity + granularity_ - 1) / granularity_ * granularity_;
  void* old = Memory();
  if (newCapacity == Capacity()) return old;
  if (newCapacity == 0) {
    ReleaseRegion(old, Capacity());
    return nullptr;
  }
  void* region = CommitRegion(newCapacity);
  if (region == nullptr) throw EStreamError("Out of memory while expanding virtual memory stream");
  ++regionsCommitted_;
  if (old != nullptr) {
    std::memcpy(region, old, static_cast<size_t>(std::min(Size(), newCapacity)));
    ReleaseRegion(old, Capacity());
  }
  return region;
}

int32_t TVirtualMemoryStream::Write(const void* buffer, int32_t count) {
  int32_t n = TMemoryStream::Write(buffer, count);
  // Appending already leaves the size at the position; only a write inside the data trims,
  // so a reserved region is not given back after every write.
  if (trimOnWrite_ && Position() < Size()) SetSize(Position());
  return n;
}

}  // namespace sx
