// Little-endian integers in byte buffers, the byte order of every file this project reads or
// writes. Load and Store leave the bounds to the caller; LoadAt checks them and throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "rtl/exceptions.h"

namespace sx::le {

template <typename T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// The sizeof(T) bytes at P. Always inlined: a call per field would be the larger code.
template <Integer T>
[[gnu::always_inline]] constexpr T Load(const void* p) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  std::make_unsigned_t<T> value = 0;
  for (size_t i = sizeof(T); i-- > 0;) value = static_cast<std::make_unsigned_t<T>>((uint64_t(value) << 8) | bytes[i]);
  return static_cast<T>(value);
}

template <Integer T>
[[gnu::always_inline]] constexpr void Store(void* p, T value) {
  auto* bytes = static_cast<unsigned char*>(p);
  const auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(uint64_t(bits) >> (8 * i));
}

// The value at Offset of Bytes; a field that does not lie wholly inside raises EReadError.
template <Integer T>
T LoadAt(std::string_view bytes, uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
    throw EReadError("a field of " + std::to_string(sizeof(T)) + " bytes at offset " + std::to_string(offset) +
                     " lies past the end of the " + std::to_string(bytes.size()) + " bytes");
  return Load<T>(bytes.data() + offset);
}

// Writes Value at Offset of Bytes, which grow (zero-filled) to take it.
template <Integer T>
void StoreAt(std::string& bytes, size_t offset, T value) {
  if (bytes.size() < offset + sizeof(T)) bytes.resize(offset + sizeof(T), '\0');
  Store(bytes.data() + offset, value);
}

// Value at the end of Bytes.
template <Integer T>
void Append(std::string& bytes, T value) {
  StoreAt(bytes, bytes.size(), value);
}

}  // namespace sx::le
