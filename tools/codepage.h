// Texts in a package are UTF-8 (marked so) or single-byte text in a Windows code page; the
// tool works in UTF-8.
#pragma once

#include <string>

namespace sx::tools {

class ECodePageError : public std::exception {
 public:
  explicit ECodePageError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The code page of a package whose texts are UTF-8.
inline constexpr int kUtf8CodePage = 65001;  // as storage/sx_header.h records it
// The code page of earlier packages, which sxpack reads such a package in unless told another.
inline constexpr int kDefaultCodePage = 1252;

// Code page N (1252 = Western European, kUtf8CodePage = UTF-8 itself) to UTF-8 and back. A
// character that the target cannot hold raises ECodePageError naming the character.
std::string ToUtf8(const std::string& text, int codePage);
std::string FromUtf8(const std::string& text, int codePage);

}  // namespace sx::tools
