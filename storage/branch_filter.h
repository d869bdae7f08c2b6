// The branch converter of x86 and x64 program code: the relative targets of the E8 (call) and E9
// (jmp) instructions made absolute, so that every call of one function carries the same four
// bytes and LZMA finds them alike. The converter is the one that archivers call BCJ (with its
// mask of recent E8/E9 bytes that keeps it from converting what is no instruction), applied to a
// file in spans of kBranchSpan bytes from its start, each on its own with its offset in the file as
// its address: any piece of a file then converts without the bytes before it, and a reader needs
// one span's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtl/stream.h"

namespace sx {

inline constexpr int32_t kBranchSpan = 1 << 16;

// Converts Size bytes at Data, which stand at offset Address of their file, in place (Encode:
// relative to absolute; else back). An instruction whose four address bytes do not all lie in
// Data stays as it is, so encoding and decoding the same span give the bytes back.
void ConvertBranches(uint8_t* data, size_t size, uint32_t address, bool encode) noexcept;

// Converts Size bytes at Data that start at offset Offset of their file, a multiple of
// kBranchSpan, span by span.
void ConvertBranchSpans(uint8_t* data, size_t size, uint64_t offset, bool encode) noexcept;

// Whether Head, the first bytes of a file, opens an x86 or x64 program image: a PE image
// (executable or library) or an ELF file of either machine.
bool IsX86Image(const uint8_t* head, size_t size) noexcept;

// Takes a file's converted bytes in order and writes them back as they were into Target: span
// by span, the last one at Finish.
class TBranchDecoder : public TStream {
 public:
  explicit TBranchDecoder(TStream& target) : target_(target), span_(new uint8_t[kBranchSpan]) {}
  int32_t Read(void*, int32_t) override { RaiseInvalidStreamOperation(); }
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override { return OneWaySeek(offset, origin, offset_ + filled_); }
  // Writes what is left; call it once the file's last byte is taken.
  void Finish();

 private:
  void Flush();

  TStream& target_;
  std::unique_ptr<uint8_t[]> span_;
  int32_t filled_ = 0;
  uint32_t offset_ = 0;
};

}  // namespace sx
