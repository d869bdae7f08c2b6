// The package password's check block: the password enciphered with itself.
#pragma once

#include <string>

#include "storage/sx_header.h"

namespace sx {

// Longest password whose check block keeps a terminating zero inside its 128 bytes.
inline constexpr size_t kMaxPasswordLength = 127;

// Fills PasswordCheck and PasswordCheckLength for Password (whole blocks, zero-padded, with
// room for a terminating zero). Raises EConvertError for an empty or too long password.
void SetPasswordCheck(TSXHeader& header, const std::string& password);

// Deciphers the check block with Candidate and compares the text up to its first zero byte.
bool PasswordMatches(const TSXHeader& header, const std::string& candidate);

}  // namespace sx
