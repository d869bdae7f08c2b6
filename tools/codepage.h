// Names in a package are single-byte text in a Windows code page; the tool works in UTF-8.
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

// Code page N (1252 = Western European) to UTF-8 and back. A character that the target
// cannot hold raises ECodePageError naming the text.
std::string ToUtf8(const std::string& text, int codePage);
std::string FromUtf8(const std::string& text, int codePage);

}  // namespace sx::tools
