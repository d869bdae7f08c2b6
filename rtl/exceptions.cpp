#include "rtl/exceptions.h"

#include "rtl/format.h"

namespace sx {

Exception::Exception(const char* message) noexcept : message_(message) {}

EFOpenError::EFOpenError(const std::string& fileName, int errorCode) noexcept
    : EStreamError(Format("Cannot open file %s (error %d)", fileName.c_str(), errorCode)), errorCode_(errorCode) {}

EFCreateError::EFCreateError(const std::string& fileName, int errorCode) noexcept
    : EStreamError(Format("Cannot create file %s (error %d)", fileName.c_str(), errorCode)), errorCode_(errorCode) {}

EInOutError::EInOutError(int errorCode) noexcept
    : Exception(Format("I/O error %d", errorCode)), errorCode_(errorCode) {}

EListError::EListError(int index) noexcept : Exception(Format("List index out of bounds (%d)", index)) {}

}  // namespace sx
