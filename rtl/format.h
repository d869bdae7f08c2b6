// printf-style formatting into std::string.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace sx {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);

// Format for texts that come from outside (a package): exactly what one integer may fill.
// Conversions %d, %i, %u, %x and %X with flags, width and precision, and %%, are allowed;
// any other conversion, or more than one, raises EConvertError instead of reaching printf.
std::string FormatInteger(const std::string& format, int32_t value);

// True exactly when FormatInteger accepts Format and fills in the integer: one conversion of
// the kinds above and no other. A format without one would give the same text for every number.
bool HasOneIntegerConversion(const std::string& format);

}  // namespace sx
