// The exception family of the run-time layer. Steps that do not handle an error let it travel
// to the entry point, which drops it; EAbort is the silent abort and carries no message.
#pragma once

#include <exception>
#include <string>

namespace sx {

// The constructors throw nothing: a message that finds no memory ends the program, as an
// exception object that finds none does, so that no throw needs a path that frees the object
// when its message fails (1 KB of the stub).
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) noexcept : message_(std::move(message)) {}
  // Most messages are literals: they become a string here, not at every throw.
  explicit Exception(const char* message) noexcept;
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Raised to end a run without telling anyone.
class EAbort : public Exception {
 public:
  EAbort() noexcept : Exception(std::string()) {}
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

class EReadError : public EStreamError {
 public:
  EReadError() noexcept : EStreamError("Stream read error") {}
  using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
 public:
  EWriteError() noexcept : EStreamError("Stream write error") {}
  using EStreamError::EStreamError;
};

class EFOpenError : public EStreamError {
 public:
  EFOpenError(const std::string& fileName, int errorCode) noexcept;
  int ErrorCode() const noexcept { return errorCode_; }

 private:
  int errorCode_;
};

class EFCreateError : public EStreamError {
 public:
  EFCreateError(const std::string& fileName, int errorCode) noexcept;
  int ErrorCode() const noexcept { return errorCode_; }

 private:
  int errorCode_;
};

// A file operation failed; ErrorCode is the system's error number (Windows numbering), or
// 100 (read past the end) and 101 (short write) for transfers that moved fewer bytes.
class EInOutError : public Exception {
 public:
  explicit EInOutError(int errorCode) noexcept;
  int ErrorCode() const noexcept { return errorCode_; }

 private:
  int errorCode_;
};

class EListError : public Exception {
 public:
  explicit EListError(int index) noexcept;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EResNotFound : public Exception {
 public:
  explicit EResNotFound(const std::string& name) noexcept : Exception("Resource " + name + " not found") {}
};

// A call of an operation that the object does not provide.
class EAbstractError : public Exception {
 public:
  EAbstractError() noexcept : Exception("Abstract Error") {}
};

// Error numbers of the Windows numbering that the portable code tests for.
namespace oserr {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kAccessDenied = 5;
inline constexpr int kSharingViolation = 32;
inline constexpr int kReadPastEnd = 100;
inline constexpr int kShortWrite = 101;
}  // namespace oserr

}  // namespace sx
