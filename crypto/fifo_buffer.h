// A first-in first-out byte queue in separately allocated blocks: appending never moves the
// bytes already held, and consumed blocks are released (or recycled) as reading passes them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rtl/file_stream.h"

namespace sx {

enum : uint32_t { foRecycle = 1, foFixedBlocks = 2, foReleaseConsumed = 4 };

class TFIFOBuffer {
 public:
  // Blocks of 255 to 65535 bytes, consumed blocks released.
  TFIFOBuffer() : TFIFOBuffer(255, 65535, foReleaseConsumed) {}
  TFIFOBuffer(int32_t minBlock, int32_t maxBlock, uint32_t options);
  TFIFOBuffer(const TFIFOBuffer&) = delete;
  TFIFOBuffer& operator=(const TFIFOBuffer&) = delete;

  // Negative counts and offsets raise Exception, like reading past the held bytes.
  void Write(const void* buffer, int32_t count);
  void Read(void* buffer, int32_t count);
  void Peek(int32_t offset, void* buffer, int32_t count) const;
  void Clear();
  // Appends up to Count bytes from File; the number that arrived.
  int32_t LoadFromFile(TBinaryFile& file, int32_t count);
  // Removes Count bytes from the front into File.
  void SaveToFile(TBinaryFile& file, int32_t count);

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  int32_t BlockCount() const { return static_cast<int32_t>(blocks_.size()); }
  int32_t BlockSize(int32_t index) const { return blocks_.at(static_cast<size_t>(index)).size; }
  int32_t MinBlockSize() const { return minBlockSize_; }
  int32_t MaxBlockSize() const { return maxBlockSize_; }

 private:
  struct TBlock {
    int32_t size;
    std::unique_ptr<uint8_t[]> data;
  };
  struct TLocation {
    size_t block;
    int32_t offset;
  };

  void AddBlock(int32_t wanted);
  TLocation Locate(int32_t offset) const;
  void CopyOut(int32_t from, uint8_t* out, int32_t count) const;
  void Release();
  void Rotate();

  // Consumed blocks leave from the front: only their handles move, never the bytes.
  std::vector<TBlock> blocks_;
  bool recycle_;
  bool releaseConsumed_;
  int32_t minBlockSize_;
  int32_t maxBlockSize_;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
  int32_t head_ = 0;
};

}  // namespace sx
