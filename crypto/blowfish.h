// Blowfish in cipher-block-chaining mode. Blocks are read as two big-endian 32-bit halves, the
// chain starts from eight zero bytes, and trailing bytes short of a block are left unchanged,
// so data is exchangeable with any conforming Blowfish-CBC implementation.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sx {

// A block cipher with a chaining register.
class TCryptor {
 public:
  TCryptor(const TCryptor&) = delete;
  TCryptor& operator=(const TCryptor&) = delete;
  virtual ~TCryptor() = default;

  virtual std::string GetKey() const = 0;
  virtual void SetKey(const std::string& key) = 0;
  virtual int32_t BlockSize() const = 0;
  // One block in place.
  virtual void CryptBlock(uint8_t* block, bool encrypt) = 0;
  // Whole blocks of Buffer in place, continuing the chain; never raises.
  virtual void CryptBuffer(void* buffer, int32_t count, bool encrypt) = 0;
  // Restarts the chain from zero, then CryptBuffer.
  virtual void CryptFromStart(void* buffer, int32_t count, bool encrypt) = 0;

  void Encrypt(void* buffer, int32_t count) { CryptBuffer(buffer, count, true); }
  void Decrypt(void* buffer, int32_t count) { CryptBuffer(buffer, count, false); }
  // Copies BlockSize bytes into the chaining register.
  void SetIV(const void* source);
  const std::vector<uint8_t>& ChainValue() const { return chainValue_; }

 protected:
  explicit TCryptor(int32_t blockSize) : chainValue_(static_cast<size_t>(blockSize), 0) {}
  std::vector<uint8_t> chainValue_;
};

// Everything that depends only on a 64-bit block: the CBC loop over CryptBlock.
class TCryptor64 : public TCryptor {
 public:
  int32_t BlockSize() const override { return 8; }
  void CryptFromStart(void* buffer, int32_t count, bool encrypt) override;
  // CryptBuffer done one CryptBlock call at a time: the plain form of the chain, against which
  // a cipher's own faster CryptBuffer is checked. Not virtual, so that a program whose ciphers
  // all have their own links none of it.
  void CryptBlockByBlock(void* buffer, int32_t count, bool encrypt);

 protected:
  TCryptor64() : TCryptor(8) {}
};

class TBlowfish final : public TCryptor64 {
 public:
  // The tables stay unset until SetKey, which every user calls first.
  TBlowfish() = default;
  std::string GetKey() const override { return key_; }
  // Any length: an empty key keeps the initial tables, bytes after the 72nd have no effect.
  void SetKey(const std::string& key) override;
  void CryptBlock(uint8_t* block, bool encrypt) override;
  // The CBC loop of TCryptor64 with the block routine inlined, for speed.
  void CryptBuffer(void* buffer, int32_t count, bool encrypt) override;

  const std::array<uint32_t, 18>& PArray() const { return p_; }
  const std::array<std::array<uint32_t, 256>, 4>& SBoxes() const { return s_; }

 private:
  void EncipherHalves(uint32_t& left, uint32_t& right) const;
  void DecipherHalves(uint32_t& left, uint32_t& right) const;
  void DecipherTwo(uint32_t& l0, uint32_t& r0, uint32_t& l1, uint32_t& r1) const;

  std::array<uint32_t, 18> p_{};
  std::array<std::array<uint32_t, 256>, 4> s_{};
  std::string key_;
};

// One-shot helpers: a fresh cipher keyed with Key, so with a zero initialisation vector.
void EncryptBuffer(void* buffer, int32_t count, const std::string& key);
void DecryptBuffer(void* buffer, int32_t count, const std::string& key);

// Sixteen zero bytes over which the first min(length, 16) bytes of Text are copied.
std::array<uint8_t, 16> StrToBlock16(const std::string& text);

}  // namespace sx
