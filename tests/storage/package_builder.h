// Builds packages in memory for the tests, with the format code itself.
#pragma once

#include <zlib.h>

#include <string>

#include "crypto/blowfish.h"
#include "rtl/stream.h"

namespace sx::test {

inline std::string Compress(const std::string& data, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), level);
  out.resize(size);
  return out;
}

// Blowfish-CBC of Data padded to whole blocks, as the builder stores an encrypted file.
inline std::string Encipher(std::string data, const std::string& key) {
  data.resize((data.size() + 7) / 8 * 8, '\0');
  EncryptBuffer(data.data(), static_cast<int32_t>(data.size()), key);
  return data;
}

inline std::string Bytes(TMemoryStream& s) { return std::string(static_cast<const char*>(s.Memory()), s.Size()); }

inline void Load(TMemoryStream& s, const std::string& bytes) {
  s.Clear();
  s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
}

inline std::string Pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17) ^ (i >> 9));
  return s;
}

}  // namespace sx::test
