// Our cipher against OpenSSL's Blowfish: same key bytes, zero vector, CBC, both directions.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/blowfish.h"

namespace sx {
namespace {

// 72 bytes is the most of a key that Blowfish uses: it is mixed into 18 subkeys of 4 bytes each.
TEST(BlowfishInterop, ExchangeableWithOpenSslForKeysOf1To72Bytes) {
  std::mt19937 rng(20261220);
  for (int keyLength = 1; keyLength <= 72; ++keyLength) {
    std::string key(static_cast<size_t>(keyLength), '\0');
    for (char& c : key) c = static_cast<char>(rng());
    // One to 64 whole blocks of 8 bytes, so neither side has a partial block to deal with.
    std::vector<uint8_t> plain(8 * (1 + rng() % 64));
    for (uint8_t& b : plain) b = static_cast<uint8_t>(rng());
    const long n = static_cast<long>(plain.size());

    BF_KEY theirs;
    BF_set_key(&theirs, keyLength, reinterpret_cast<const unsigned char*>(key.data()));

    // Theirs enciphers, ours deciphers.
    std::vector<uint8_t> cipher(plain.size());
    unsigned char iv[8] = {};
    BF_cbc_encrypt(plain.data(), cipher.data(), n, &theirs, iv, BF_ENCRYPT);
    // DecryptBuffer works in place, so it gets a copy; cipher is needed again below to compare
    // with what EncryptBuffer makes.
    std::vector<uint8_t> ours = cipher;
    DecryptBuffer(ours.data(), static_cast<int32_t>(n), key);
    ASSERT_EQ(ours, plain) << "key length " << keyLength;

    // Ours enciphers, theirs deciphers.
    std::vector<uint8_t> mine = plain;
    EncryptBuffer(mine.data(), static_cast<int32_t>(n), key);
    ASSERT_EQ(mine, cipher) << "key length " << keyLength;
    std::vector<uint8_t> back(plain.size());
    // BF_cbc_encrypt leaves the last cipher block in the vector it is given, so deciphering needs
    // a fresh zero one.
    unsigned char iv2[8] = {};
    BF_cbc_encrypt(mine.data(), back.data(), n, &theirs, iv2, BF_DECRYPT);
    ASSERT_EQ(back, plain) << "key length " << keyLength;
  }
}

}  // namespace
}  // namespace sx
