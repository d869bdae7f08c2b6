/*
 * Makes and tests the check block in the header. A candidate matches when deciphering the block
 * with it gives back the candidate itself, so no second copy of the password is needed.
 */
#include "storage/password_check.h"

#include <cstring>

#include "crypto/blowfish.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"

namespace sx {

void SetPasswordCheck(TSXHeader& header, const std::string& password) {
  if (password.empty()) throw EConvertError("An empty password has no check block");
  if (password.size() > kMaxPasswordLength)
    throw EConvertError(Format("A password may have at most %d characters", int(kMaxPasswordLength)));
  // PasswordMatches compares up to the first zero byte, so such a password could never match.
  if (password.find('\0') != std::string::npos) throw EConvertError("A password cannot hold a zero byte");
  // One byte is added for the zero, then whole 8-byte blocks are taken: 7 characters give 8, 8
  // give 16, 127 give 128.
  const size_t length = (password.size() + 1 + 7) / 8 * 8;
  header.PasswordCheck.fill(0);
  std::memcpy(header.PasswordCheck.data(), password.data(), password.size());
  EncryptBuffer(header.PasswordCheck.data(), static_cast<int32_t>(length), password);
  header.PasswordCheckLength = static_cast<int16_t>(length);
}

bool PasswordMatches(const TSXHeader& header, const std::string& candidate) {
  std::array<uint8_t, kPasswordCheckCapacity + 1> work{};  // the extra zero ends the text
  std::memcpy(work.data(), header.PasswordCheck.data(), kPasswordCheckCapacity);
  DecryptBuffer(work.data(), header.PasswordCheckLength, candidate);
  return candidate == reinterpret_cast<const char*>(work.data());
}

}  // namespace sx
