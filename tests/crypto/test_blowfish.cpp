#include "crypto/blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace sx {
namespace {

// Turns pairs of hex digits into bytes and skips blanks between them. Digits must come in whole
// pairs, as the pointer moves on by two.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

// Copies by range, so zero bytes inside a key are kept.
std::string AsKey(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Blowfish, StandardVectorsBothWays) {
  struct Vector {
    const char *key, *plain, *cipher;
  };
  const Vector vectors[] = {
      {"00 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00", "4E F9 97 45 61 98 DD 78"},
      {"FF FF FF FF FF FF FF FF", "FF FF FF FF FF FF FF FF", "51 86 6F D5 B8 5E CB 8A"},
      {"01 23 45 67 89 AB CD EF", "11 11 11 11 11 11 11 11", "61 F9 C3 80 22 81 B0 96"},
  };
  for (const Vector& v : vectors) {
    TBlowfish bf;
    bf.SetKey(AsKey(Hex(v.key)));
    std::vector<uint8_t> block = Hex(v.plain);
    bf.CryptBlock(block.data(), true);
    EXPECT_EQ(block, Hex(v.cipher)) << v.key;
    // The block now holds the cipher text, so deciphering it must bring back the plain bytes.
    bf.CryptBlock(block.data(), false);
    EXPECT_EQ(block, Hex(v.plain)) << v.key;
  }
}

TEST(Blowfish, EmptyKeyKeepsTheInitialTables) {
  TBlowfish bf;
  // Blowfish repeats the key's bytes over its P entries, which cannot be done with a key of no
  // length. The tables must then stay at their starting values.
  bf.SetKey("");
  EXPECT_EQ(bf.PArray()[0], 0x243F6A88u);
  EXPECT_EQ(bf.SBoxes()[3][255], 0x3AC372E6u);
  std::vector<uint8_t> block(8, 0);
  bf.CryptBlock(block.data(), true);
  EXPECT_EQ(block, Hex("70 6D 9F CC 17 92 D2 3A"));
  EXPECT_EQ(bf.GetKey(), "");
}

TEST(Blowfish, BytesAfterThe72ndHaveNoEffect) {
  std::string key72(72, '\0');
  // The key fills 18 P entries of four bytes, 72 in all. With just 71 bytes the last place is
  // filled by the first byte again, here 1 instead of 68, so the tables of c differ.
  for (int i = 0; i < 72; ++i) key72[i] = static_cast<char>(i * 37 + 1);
  TBlowfish a, b, c;
  a.SetKey(key72);
  b.SetKey(key72 + "extra bytes");
  c.SetKey(key72.substr(0, 71));
  EXPECT_EQ(a.PArray(), b.PArray());
  EXPECT_EQ(a.SBoxes(), b.SBoxes());
  EXPECT_NE(a.PArray(), c.PArray());
  EXPECT_EQ(b.GetKey(), key72 + "extra bytes");  // the key is kept as given
}

TEST(Blowfish, ChainContinuesAcrossCalls) {
  std::vector<uint8_t> data(16);
  for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> whole = data, pieces = data;

  TBlowfish one;
  one.SetKey("secret");
  one.Encrypt(whole.data(), 16);

  TBlowfish two;
  two.SetKey("secret");
  two.Encrypt(pieces.data(), 8);
  // After a call the chain value is the last cipher block, which is mixed into the next plain
  // block.
  EXPECT_EQ(two.ChainValue(), std::vector<uint8_t>(pieces.begin(), pieces.begin() + 8));
  two.Encrypt(pieces.data() + 8, 8);
  EXPECT_EQ(whole, pieces);

  TBlowfish three;
  three.SetKey("secret");
  // Deciphering overwrites the cipher block in place, yet the next call needs it, so the object
  // must keep its own copy.
  three.Decrypt(whole.data(), 8);
  three.Decrypt(whole.data() + 8, 8);
  EXPECT_EQ(whole, data);
}

TEST(Blowfish, TrailingBytesShortOfABlockStayAsTheyWere) {
  TBlowfish bf;
  bf.SetKey("k");
  // 13 bytes are one whole block and five more. The first eight change and the last five remain
  // plain.
  std::vector<uint8_t> data(13, 0xAB), original = data;
  bf.Encrypt(data.data(), 13);
  EXPECT_NE(std::vector<uint8_t>(data.begin(), data.begin() + 8),
            std::vector<uint8_t>(original.begin(), original.begin() + 8));
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 8, data.end()),
            std::vector<uint8_t>(original.begin() + 8, original.end()));

  std::vector<uint8_t> seven(7, 0x11);
  bf.Encrypt(seven.data(), 7);
  EXPECT_EQ(seven, std::vector<uint8_t>(7, 0x11));
  // A negative count is taken as nothing to do.
  bf.Encrypt(seven.data(), -8);
  EXPECT_EQ(seven, std::vector<uint8_t>(7, 0x11));
}

TEST(Blowfish, CryptFromStartIgnoresEarlierUse) {
  TBlowfish bf;
  bf.SetKey("another key");
  std::vector<uint8_t> scratch(24, 7), a(32, 1), b(32, 1);
  bf.CryptFromStart(a.data(), 32, true);
  // This moves the chain on between the two calls. Equal results for a and b show that
  // CryptFromStart sets the chain back to its start first.
  bf.Encrypt(scratch.data(), 24);
  bf.CryptFromStart(b.data(), 32, true);
  EXPECT_EQ(a, b);
  std::vector<uint8_t> iv(8, 0x5A);
  bf.SetIV(iv.data());
  EXPECT_EQ(bf.ChainValue(), iv);
}

TEST(Blowfish, InlinedChainAgreesWithTheGenericBlockLoop) {
  std::mt19937 rng(42);
  for (int round = 0; round < 20; ++round) {
    std::string key(1 + rng() % 80, '\0');
    for (char& c : key) c = static_cast<char>(rng());
    std::vector<uint8_t> data(rng() % 200);
    for (uint8_t& x : data) x = static_cast<uint8_t>(rng());
    const int32_t n = static_cast<int32_t>(data.size());
    for (bool encrypt : {true, false}) {
      TBlowfish fast, generic;
      fast.SetKey(key);
      generic.SetKey(key);
      std::vector<uint8_t> x = data, y = data;
      fast.CryptBuffer(x.data(), n, encrypt);
      generic.CryptBlockByBlock(y.data(), n, encrypt);
      EXPECT_EQ(x, y);
      EXPECT_EQ(fast.ChainValue(), generic.ChainValue());
    }
  }
}

TEST(Blowfish, OneShotHelpersRoundTripWithAZeroVector) {
  std::vector<uint8_t> data(40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
  std::vector<uint8_t> copy = data;
  EncryptBuffer(copy.data(), 40, "pw");
  TBlowfish bf;
  bf.SetKey("pw");
  std::vector<uint8_t> expected = data;
  // A fresh object without a call to SetIV must give the same bytes as the helper.
  bf.Encrypt(expected.data(), 40);
  EXPECT_EQ(copy, expected);
  DecryptBuffer(copy.data(), 40, "pw");
  EXPECT_EQ(copy, data);
}

TEST(Blowfish, StrToBlock16PadsOrCuts) {
  // Short texts are filled up with zero bytes to 16, and of twenty characters the first 16 remain.
  auto abc = StrToBlock16("abc");
  EXPECT_EQ(std::memcmp(abc.data(), "abc\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
  auto twenty = StrToBlock16("0123456789abcdefghij");
  EXPECT_EQ(std::memcmp(twenty.data(), "0123456789abcdef", 16), 0);
  auto empty = StrToBlock16("");
  EXPECT_EQ(empty, (std::array<uint8_t, 16>{}));
}

}  // namespace
}  // namespace sx
