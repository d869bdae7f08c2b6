// The byte-stream family: an abstract stream, memory streams and (in file_stream.h) files.
#pragma once

#include <cstdint>

namespace sx {

enum : uint16_t { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Transfers up to Count bytes; the result is the number moved.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, uint16_t origin) = 0;

  int64_t Position() { return Seek(0, soFromCurrent); }
  void SetPosition(int64_t position) { Seek(position, soFromBeginning); }
  virtual int64_t Size();
  // Streams that cannot change their size ignore this.
  virtual void SetSize(int64_t) {}

  // Exactly Count bytes or EReadError / EWriteError.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Copies Count bytes from Source's position; Count 0 copies all of Source from its start.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// For a stream that goes one way: the operation it does not do raises EStreamError, and Seek
// only tells (or keeps) Position, the bytes it has moved so far.
[[noreturn]] void RaiseInvalidStreamOperation();
int64_t OneWaySeek(int64_t offset, uint16_t origin, int64_t position);

// A read-only view of Size bytes of a source from the source's position on: positions count
// from the view's start and reads end at its end. The decode chain reads a file's stored
// bytes through one straight from the package, without copying them anywhere first.
class TStreamWindow : public TStream {
 public:
  TStreamWindow(TStream& source, int64_t size) : source_(source), start_(source.Position()), size_(size) {}

  int32_t Read(void* buffer, int32_t count) override;
  // Raises EStreamError: the view is read-only.
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;
  int64_t Size() override { return size_; }

 private:
  TStream& source_;
  int64_t start_;
  int64_t size_;
  int64_t position_ = 0;
  // The source stands at start_ + position_ unless a seek moved the view since.
  bool moved_ = false;
};

// A stream over one block of memory that it does not grow.
class TCustomMemoryStream : public TStream {
 public:
  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;
  void* Memory() const { return memory_; }
  int64_t Size() override { return size_; }
  void SaveToStream(TStream& stream);

 protected:
  void SetPointer(void* memory, int64_t size) {
    memory_ = memory;
    size_ = size;
  }
  int64_t position_ = 0;

 private:
  void* memory_ = nullptr;
  int64_t size_ = 0;
};

// A growable stream in memory. Capacity changes go through ResizeBlock, which a subclass may
// replace to take memory elsewhere; such a subclass must call Clear() in its own destructor,
// because this class's destructor can only reach its own ResizeBlock.
class TMemoryStream : public TCustomMemoryStream {
 public:
  ~TMemoryStream() override;
  int32_t Write(const void* buffer, int32_t count) override;
  void SetSize(int64_t newSize) override;
  void Clear();
  int64_t Capacity() const { return capacity_; }
  void LoadFromStream(TStream& stream);

 protected:
  // Gives a block of NewCapacity bytes holding the current contents (NewCapacity may be
  // rounded up here); NewCapacity 0 releases the block and gives nullptr.
  virtual void* ResizeBlock(int64_t& newCapacity);
  void SetCapacity(int64_t newCapacity);

 private:
  int64_t capacity_ = 0;
};

}  // namespace sx
