#include "rtl/format.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "rtl/exceptions.h"

namespace sx {

#ifdef _WIN32
// The system's C library formats the texts' %s and integers; the C99 formatter that the
// compiler's runtime brings, with its floating-point conversion, would double the stub's size
// in this corner for nothing. Its formatter tells a short buffer by -1 (as it does a broken
// format): the buffer grows up to a bound, beyond which the text is cut, not lost.
std::string FormatV(const char* format, va_list args) {
  constexpr size_t kLongest = size_t(1) << 24;
  std::string out(256, '\0');
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    const int n = ::_vsnprintf(out.data(), out.size(), format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < out.size()) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    if (out.size() >= kLongest) {
      out.resize(::strnlen(out.data(), out.size()));
      return out;
    }
    out.resize(out.size() * 2);
  }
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

namespace {

// Finds the end (one past the type letter) of the conversion that starts at format[at], a '%'
// that is not "%%". False unless it is one that an integer may fill: flags, a width and a
// precision of at most three digits each (so no output can be huge), then d, i, u, x or X.
bool ScanIntegerConversion(const std::string& format, size_t at, size_t& end) {
  size_t j = at + 1;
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
  if (!sane || j >= format.size() || std::string_view("diuxX").find(format[j]) == std::string_view::npos) return false;
  end = j + 1;
  return true;
}

bool IsLiteralPercent(const std::string& format, size_t at) { return at + 1 < format.size() && format[at + 1] == '%'; }

}  // namespace

bool HasOneIntegerConversion(const std::string& format) {
  int conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (IsLiteralPercent(format, i)) {
      ++i;
      continue;
    }
    size_t end;
    if (!ScanIntegerConversion(format, i, end)) return false;
    ++conversions;
    i = end - 1;
  }
  return conversions == 1;
}

std::string FormatInteger(const std::string& format, int32_t value) {
  std::string out;
  bool used = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (IsLiteralPercent(format, i)) {
      out += '%';
      ++i;
      continue;
    }
    size_t end;
    if (used || !ScanIntegerConversion(format, i, end))
      throw EConvertError("Format '" + format + "' invalid or incompatible with argument");
    used = true;
    out += Format(format.substr(i, end - i).c_str(), value);
    i = end - 1;
  }
  return out;
}

}  // namespace sx
