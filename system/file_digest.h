// SHA-256 digests by the system's cryptographic provider: what the registration keeps of the
// uninstall data file, so that the uninstaller can tell the file that the setup wrote from one
// that someone changed since.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sx {

// 64 lower-case hexadecimal digits; empty when the system offers no SHA-256.
std::string Sha256Hex(std::string_view bytes);

// The digest of a file's bytes; empty when it cannot be read (or is larger than MaxSize).
std::string FileDigest(const std::string& path, int64_t maxSize = 16 << 20);

}  // namespace sx
