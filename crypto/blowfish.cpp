#include "crypto/blowfish.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "crypto/blowfish_tables.h"

namespace sx {

namespace {

// Inlined whatever the size settings say: a call for each half-block would cost the
// deciphering loop a fifth of its speed.
[[gnu::always_inline]] inline uint32_t LoadBigEndian(const uint8_t* p) {
  // Each byte is widened before its shift, since a promoted int shifted by 24 could run into the
  // sign bit.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

[[gnu::always_inline]] inline void StoreBigEndian(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

// The source must hold at least as many bytes as the register, 8 for the 64-bit ciphers.
void TCryptor::SetIV(const void* source) { std::memcpy(chainValue_.data(), source, chainValue_.size()); }

void TCryptor64::CryptBlockByBlock(void* buffer, int32_t count, bool encrypt) {
  uint8_t* block = static_cast<uint8_t*>(buffer);
  uint8_t* chain = chainValue_.data();
  for (int32_t n = count / 8; n > 0; --n, block += 8) {
    if (encrypt) {
      for (int i = 0; i < 8; ++i) block[i] ^= chain[i];
      CryptBlock(block, true);
      std::memcpy(chain, block, 8);
    } else {
      uint8_t cipher[8];
      std::memcpy(cipher, block, 8);
      CryptBlock(block, false);
      for (int i = 0; i < 8; ++i) block[i] ^= chain[i];
      std::memcpy(chain, cipher, 8);
    }
  }
}

void TCryptor64::CryptFromStart(void* buffer, int32_t count, bool encrypt) {
  std::fill(chainValue_.begin(), chainValue_.end(), uint8_t(0));
  // A virtual call, so a TBlowfish runs its own faster loop here.
  CryptBuffer(buffer, count, encrypt);
}

// clang-format off
#define SX_BF_F(x) \
  (((s_[0][(x) >> 24] + s_[1][((x) >> 16) & 0xFF]) ^ s_[2][((x) >> 8) & 0xFF]) + s_[3][(x) & 0xFF])
// The additions must wrap at 32 bits, as uint32_t does. The macro argument is evaluated several
// times, so pass plain variables only.
#define SX_BF_ROUND(a, b, n) (a) ^= SX_BF_F(b) ^ p_[n]
// clang-format on

// The single-block rounds stay a loop: they serve the key schedule, enciphering and a last odd
// block, none of which is the deciphering loop that an install waits for.
inline void TBlowfish::EncipherHalves(uint32_t& left, uint32_t& right) const {
  // The halves swap roles from round to round instead of being exchanged, which is why two rounds
  // share one pass. The crossed assignment at the end gives the output order the cipher requires.
  uint32_t l = left ^ p_[0], r = right;
  for (int n = 1; n < 17; n += 2) {
    SX_BF_ROUND(r, l, n);
    SX_BF_ROUND(l, r, n + 1);
  }
  left = r ^ p_[17];
  right = l;
}

inline void TBlowfish::DecipherHalves(uint32_t& left, uint32_t& right) const {
  // The same network with the subkeys taken from last to first, which undoes EncipherHalves.
  uint32_t l = left ^ p_[17], r = right;
  for (int n = 16; n > 0; n -= 2) {
    SX_BF_ROUND(r, l, n);
    SX_BF_ROUND(l, r, n - 1);
  }
  left = r ^ p_[0];
  right = l;
}

inline void TBlowfish::DecipherTwo(uint32_t& l0, uint32_t& r0, uint32_t& l1, uint32_t& r1) const {
  // Halves a and b belong to the first block, c and d to the second. The two never mix, so the
  // result equals two calls of DecipherHalves.
  uint32_t a = l0 ^ p_[17], b = r0, c = l1 ^ p_[17], d = r1;
  for (int n = 16; n > 0; n -= 2) {
    SX_BF_ROUND(b, a, n);
    SX_BF_ROUND(d, c, n);
    SX_BF_ROUND(a, b, n - 1);
    SX_BF_ROUND(c, d, n - 1);
  }
  l0 = b ^ p_[0];
  r0 = a;
  l1 = d ^ p_[0];
  r1 = c;
}

#undef SX_BF_ROUND
#undef SX_BF_F

void TBlowfish::SetKey(const std::string& key) {
  key_ = key;
  const TBlowfishInit& init = BlowfishInit();
  std::copy(std::begin(init.P), std::end(init.P), p_.begin());
  for (int b = 0; b < 4; ++b) std::copy(std::begin(init.S[b]), std::end(init.S[b]), s_[b].begin());
  if (key.empty()) return;

  const size_t n = key.size();
  size_t k = 0;
  for (uint32_t& subkey : p_) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i, ++k) word = (word << 8) | static_cast<uint8_t>(key[k % n]);
    subkey ^= word;
  }

  uint32_t l = 0, r = 0;
  for (size_t i = 0; i < p_.size(); i += 2) {
    EncipherHalves(l, r);
    p_[i] = l;
    p_[i + 1] = r;
  }
  for (auto& box : s_) {
    for (size_t i = 0; i < box.size(); i += 2) {
      EncipherHalves(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
}

void TBlowfish::CryptBlock(uint8_t* block, bool encrypt) {
  uint32_t l = LoadBigEndian(block), r = LoadBigEndian(block + 4);
  if (encrypt)
    EncipherHalves(l, r);
  else
    DecipherHalves(l, r);
  StoreBigEndian(block, l);
  StoreBigEndian(block + 4, r);
}

void TBlowfish::CryptBuffer(void* buffer, int32_t count, bool encrypt) {
  uint8_t* block = static_cast<uint8_t*>(buffer);
  // The chain is kept in two local words during the loops and must be written back at the end, or
  // the next call would continue from an old value.
  uint32_t chainL = LoadBigEndian(chainValue_.data()), chainR = LoadBigEndian(chainValue_.data() + 4);
  int32_t blocks = count / 8;
  if (encrypt) {
    for (; blocks > 0; --blocks, block += 8) {
      uint32_t l = LoadBigEndian(block) ^ chainL, r = LoadBigEndian(block + 4) ^ chainR;
      EncipherHalves(l, r);
      StoreBigEndian(block, l);
      StoreBigEndian(block + 4, r);
      chainL = l;
      chainR = r;
    }
  } else {
    // Deciphering blocks does not depend on earlier results: two at a time let the
    // processor overlap their table look-ups.
    for (; blocks >= 2; blocks -= 2, block += 16) {
      // All cipher text is loaded before anything is stored, because the buffer is overwritten in
      // place and these words are still needed as chain values.
      const uint32_t cipherL0 = LoadBigEndian(block), cipherR0 = LoadBigEndian(block + 4);
      const uint32_t cipherL1 = LoadBigEndian(block + 8), cipherR1 = LoadBigEndian(block + 12);
      uint32_t l0 = cipherL0, r0 = cipherR0, l1 = cipherL1, r1 = cipherR1;
      DecipherTwo(l0, r0, l1, r1);
      StoreBigEndian(block, l0 ^ chainL);
      StoreBigEndian(block + 4, r0 ^ chainR);
      // The second block chains from the first block's cipher text, not from its deciphered bytes.
      StoreBigEndian(block + 8, l1 ^ cipherL0);
      StoreBigEndian(block + 12, r1 ^ cipherR0);
      chainL = cipherL1;
      chainR = cipherR1;
    }
    for (; blocks > 0; --blocks, block += 8) {
      const uint32_t cipherL = LoadBigEndian(block), cipherR = LoadBigEndian(block + 4);
      uint32_t l = cipherL, r = cipherR;
      DecipherHalves(l, r);
      StoreBigEndian(block, l ^ chainL);
      StoreBigEndian(block + 4, r ^ chainR);
      chainL = cipherL;
      chainR = cipherR;
    }
  }
  StoreBigEndian(chainValue_.data(), chainL);
  StoreBigEndian(chainValue_.data() + 4, chainR);
}

// The cipher's 4 KB of tables live on the heap: the Windows programs keep every stack frame
// within a page, so that they need no stack probes.
void EncryptBuffer(void* buffer, int32_t count, const std::string& key) {
  const auto cipher = std::make_unique<TBlowfish>();
  cipher->SetKey(key);
  cipher->Encrypt(buffer, count);
}

void DecryptBuffer(void* buffer, int32_t count, const std::string& key) {
  const auto cipher = std::make_unique<TBlowfish>();
  cipher->SetKey(key);
  cipher->Decrypt(buffer, count);
}

std::array<uint8_t, 16> StrToBlock16(const std::string& text) {
  std::array<uint8_t, 16> block{};
  std::memcpy(block.data(), text.data(), std::min<size_t>(text.size(), 16));
  return block;
}

}  // namespace sx
