#include "storage/branch_filter.h"

#include <cstring>

namespace sx {

namespace {

// The high byte of a plausible near address: the targets of calls lie within 16 MiB.
bool IsNearTop(uint8_t b) { return b == 0 || b == 0xFF; }

// Which of the last three bytes before an E8/E9 were E8/E9 themselves (bit 0 the nearest) tells
// whether its operand may be another's: these masks allow a conversion, and the byte of the operand
// that kMaskByte names must not look like an address's top.
constexpr bool kMaskAllows[8] = {true, true, true, false, true, false, false, false};
constexpr uint8_t kMaskByte[8] = {0, 1, 2, 2, 3, 3, 3, 3};

uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void ConvertBranches(uint8_t* data, size_t size, uint32_t address, bool encode) noexcept {
  if (size < 5) return;
  uint32_t mask = 0;
  size_t previous = static_cast<size_t>(0) - 1;  // the last E8/E9 seen: none
  for (size_t at = 0; at + 4 < size;) {
    uint8_t* p = data + at;
    if ((*p & 0xFE) != 0xE8) {
      ++at;
      continue;
    }
    const size_t gap = at - previous;
    previous = at;
    if (gap > 3) {
      mask = 0;
    } else {
      mask = (mask << (gap - 1)) & 7;
      if (mask != 0 && (!kMaskAllows[mask] || IsNearTop(p[4 - kMaskByte[mask]]))) {
        mask = ((mask << 1) & 7) | 1;
        ++at;
        continue;
      }
    }
    if (!IsNearTop(p[4])) {
      mask = ((mask << 1) & 7) | 1;
      ++at;
      continue;
    }
    uint32_t source = ReadLE32(p + 1), target;
    const uint32_t next = address + static_cast<uint32_t>(at) + 5;
    for (;;) {
      target = encode ? source + next : source - next;
      if (mask == 0) break;
      const unsigned shift = kMaskByte[mask] * 8u;
      if (!IsNearTop(static_cast<uint8_t>(target >> (24 - shift)))) break;
      source = target ^ ((1u << (32 - shift)) - 1);
    }
    // The top byte says only which way the address points: 0x00 or 0xFF, as bit 24 has it.
    p[4] = static_cast<uint8_t>(~(((target >> 24) & 1) - 1));
    p[3] = static_cast<uint8_t>(target >> 16);
    p[2] = static_cast<uint8_t>(target >> 8);
    p[1] = static_cast<uint8_t>(target);
    at += 5;
  }
}

void ConvertBranchSpans(uint8_t* data, size_t size, uint64_t offset, bool encode) noexcept {
  for (size_t at = 0; at < size; at += kBranchSpan) {
    const size_t n = size - at < static_cast<size_t>(kBranchSpan) ? size - at : static_cast<size_t>(kBranchSpan);
    ConvertBranches(data + at, n, static_cast<uint32_t>(offset + at), encode);
  }
}

bool IsX86Image(const uint8_t* head, size_t size) noexcept {
  if (size >= 20 &&
      std::memcmp(head,
                  "\x7F"
                  "ELF",
                  4) == 0 &&
      head[5] == 1) {
    const unsigned machine = head[18] | head[19] << 8u;
    return machine == 3 || machine == 62;  // EM_386, EM_X86_64
  }
  if (size < 0x40 || head[0] != 'M' || head[1] != 'Z') return false;
  const uint32_t pe = ReadLE32(head + 0x3C);
  if (pe > size - 6 || std::memcmp(head + pe, "PE\0\0", 4) != 0) return false;
  const unsigned machine = head[pe + 4] | head[pe + 5] << 8u;
  return machine == 0x14C || machine == 0x8664;  // i386, AMD64
}

int32_t TBranchDecoder::Write(const void* buffer, int32_t count) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  for (int32_t done = 0; done < count;) {
    int32_t n = kBranchSpan - filled_;
    if (n > count - done) n = count - done;
    std::memcpy(span_.get() + filled_, bytes + done, static_cast<size_t>(n));
    filled_ += n;
    done += n;
    if (filled_ == kBranchSpan) Flush();
  }
  return count;
}

void TBranchDecoder::Flush() {
  ConvertBranches(span_.get(), static_cast<size_t>(filled_), offset_, false);
  target_.WriteBuffer(span_.get(), filled_);
  offset_ += static_cast<uint32_t>(filled_);
  filled_ = 0;
}

void TBranchDecoder::Finish() {
  if (filled_ > 0) Flush();
}

}  // namespace sx
