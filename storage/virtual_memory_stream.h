// A memory stream whose memory comes straight from the system's virtual memory, one committed
// region at a time, grown in steps of Granularity. The extraction loop stages one file's
// stored data in it.
#pragma once

#include <cstdint>

#include "rtl/stream.h"

namespace sx {

// The system's page size.
int32_t SystemPageSize();

class TVirtualMemoryStream : public TMemoryStream {
 public:
  // Granularity is rounded up to a whole number of pages. With TrimOnWrite the size follows
  // every write (it is set to the position).
  TVirtualMemoryStream(int32_t granularity, bool trimOnWrite);
  ~TVirtualMemoryStream() override;
  int32_t Write(const void* buffer, int32_t count) override;
  // Makes room for Capacity bytes at once (never shrinks).
  void Reserve(int64_t capacity) {
    if (capacity > Capacity()) SetCapacity(capacity);
  }
  int32_t Granularity() const { return granularity_; }
  // Regions committed so far, for looking at the growth.
  int32_t RegionsCommitted() const { return regionsCommitted_; }

 protected:
  void* ResizeBlock(int64_t& newCapacity) override;

 private:
  int32_t granularity_;
  bool trimOnWrite_;
  int32_t regionsCommitted_ = 0;
};

}  // namespace sx
