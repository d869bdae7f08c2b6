#include "crypto/blowfish_tables.h"

#include <cstddef>
#include <vector>

namespace sx {

namespace {

// A fixed-point number in 16-bit limbs, most significant first; limb 0 is the integer part.
// 16-bit limbs keep every step in 32-bit arithmetic: a remainder below 2^16 shifted up by a limb
// still fits, and every divisor here (up to 239^2) is below 2^16. The sum's limbs take each
// term's limb as it is made and carry only at the end: some ten thousand terms of at most
// 2^16 each stay far inside an int32_t.
using TLimbs = std::vector<uint32_t>;
using TSum = std::vector<int32_t>;

// Sum += Factor * atan(1/X) (or -=, when Negative), by its series: Factor/X, then each term
// X^2 smaller and divided by 3, 5, 7, ...
void AddArctan(TSum& sum, uint32_t x, uint32_t factor, bool negative) {
  const size_t n = sum.size();
  TLimbs power(n, 0);
  power[0] = factor;
  uint32_t divisor = x;  // the first step divides by X alone
  for (uint32_t k = 1, lead = 0; lead < n; k += 2, negative = !negative, divisor = x * x) {
    uint32_t r = 0, q = 0;
    for (size_t i = lead; i < n; ++i) {
      const uint32_t v = (r << 16) | power[i];
      power[i] = v / divisor;
      r = v % divisor;
      const uint32_t w = (q << 16) | power[i];
      sum[i] += negative ? -static_cast<int32_t>(w / k) : static_cast<int32_t>(w / k);
      q = w % k;
    }
    while (lead < n && power[lead] == 0) ++lead;
  }
}

}  // namespace

void PiFractionWords(uint32_t* words, int count) {
  // Machin: pi = 16 atan(1/5) - 4 atan(1/239). Three guard limbs hold the truncation of some
  // ten thousand terms (under 2^14 units of the last limb).
  TSum pi(1 + 2 * static_cast<size_t>(count) + 3, 0);
  AddArctan(pi, 5, 16, false);
  AddArctan(pi, 239, 4, true);
  int32_t carry = 0;
  for (size_t i = pi.size(); i-- > 0;) {
    const int32_t v = pi[i] + carry;
    // Floor division by 2^16, for limbs that went below zero as well.
    carry = v >> 16;
    pi[i] = v & 0xFFFF;
  }
  for (int i = 0; i < count; ++i) {
    const size_t at = 1 + 2 * static_cast<size_t>(i);
    words[i] = static_cast<uint32_t>(pi[at]) << 16 | static_cast<uint32_t>(pi[at + 1]);
  }
}

const TBlowfishInit& BlowfishInit() {
  static const TBlowfishInit init = [] {
    TBlowfishInit made;
    static_assert(sizeof made == (18 + 1024) * sizeof(uint32_t));
    PiFractionWords(made.P, 18 + 1024);
    return made;
  }();
  return init;
}

}  // namespace sx
