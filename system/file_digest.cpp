/*
 * Computes SHA-256 through the Windows CryptoAPI and writes it as hexadecimal text. The file
 * function reads the whole file into memory and hands it to the text function. Both give an empty
 * string when a system call, or opening or reading the file, fails, so a caller has to take empty
 * as "no digest".
 */
#include "system/file_digest.h"

#include <windows.h>
#include <wincrypt.h>

#include <array>

#include "rtl/file_stream.h"
#include "rtl/win_handles.h"

namespace sx {

std::string Sha256Hex(std::string_view bytes) {
  HCRYPTPROV provider = 0;
  if (!::CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
    return std::string();
  // Declared before the hash's owner and so destroyed after it: the hash goes before its provider.
  TCryptProvider ownedProvider(provider);
  HCRYPTHASH hash = 0;
  if (!::CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) return std::string();
  TCryptHash ownedHash(hash);
  if (!::CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0))
    return std::string();
  std::array<BYTE, 32> digest{};
  DWORD size = static_cast<DWORD>(digest.size());
  if (!::CryptGetHashParam(hash, HP_HASHVAL, digest.data(), &size, 0) || size != digest.size()) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (BYTE b : digest) {
    // High half first: 0x3F becomes "3f".
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

std::string FileDigest(const std::string& path, int64_t maxSize) {
  try {
    TFileStream file(path, fmOpenRead | fmShareDenyWrite);
    if (file.Size() > maxSize) return std::string();
    std::string bytes(static_cast<size_t>(file.Size()), '\0');
    file.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return Sha256Hex(bytes);
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace sx
