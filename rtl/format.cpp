#include "rtl/format.h"

#include <cstdio>
#include <string_view>

#include "rtl/exceptions.h"

namespace sx {

#ifdef _WIN32
// The system's C library formats the texts' %s and integers; the C99 formatter that the
// compiler's runtime brings, with its floating-point conversion, would double the stub's size
// in this corner for nothing.
std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = ::_vscprintf(format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  ::_vsnprintf(out.data(), out.size(), format, args);
  return out;
}
#else
std::string FormatV(const char* format, va_list args) {
  char small[256];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}
#endif

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatV(format, args);
  va_end(args);
  return out;
}

std::string FormatInteger(const std::string& format, int32_t value) {
  std::string out;
  bool used = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // One conversion: flags, width, precision, then the type letter.
    // Width and precision have at most three digits, so no output can be huge.
    size_t j = i + 1;
    while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos) ++j;
    auto digits = [&] {
      const size_t from = j;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
      return j - from;
    };
    bool sane = digits() <= 3;
    if (j < format.size() && format[j] == '.') {
      ++j;
      sane = digits() <= 3 && sane;
    }
    if (!sane || j >= format.size() || used || std::string_view("diuxX").find(format[j]) == std::string_view::npos)
      throw EConvertError("Format '" + format + "' invalid or incompatible with argument");
    used = true;
    out += Format(format.substr(i, j + 1 - i).c_str(), value);
    i = j;
  }
  return out;
}

}  // namespace sx
