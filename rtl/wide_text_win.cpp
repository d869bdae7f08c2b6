#include "rtl/wide_text.h"

#include <windows.h>

#include "rtl/utf16.h"

namespace sx {

namespace {

// The classic limit for a folder: a file name of 8.3 must still fit below MAX_PATH.
constexpr size_t kLongPathFrom = MAX_PATH - 12;

bool IsAbsolute(const wchar_t* p) {
  return (p[0] && p[1] == L':' && p[2] == L'\\') || (p[0] == L'\\' && p[1] == L'\\' && p[2] != L'?');
}

}  // namespace

wchar_t* TWide::Allocate(size_t units) { return static_cast<wchar_t*>(::operator new(units * sizeof(wchar_t))); }

TWide::TWide(size_t units) : text_(Allocate(units)), length_(units) { wmemset(text_, L'\0', units); }

TWide::TWide(std::string_view utf8) : text_(Allocate(utf8.size() + 1)) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  length_ = DecodeUtf8(utf8, reinterpret_cast<char16_t*>(text_));
  text_[length_] = L'\0';
}

TWide::~TWide() { ::operator delete(text_); }

TWidePath::TWidePath(std::string_view utf8) : TWide(utf8) {
  if (utf8.size() < kLongPathFrom || !IsAbsolute(text_)) return;
  const DWORD need = ::GetFullPathNameW(text_, 0, nullptr, nullptr);
  if (need == 0) return;
  // Room for \\?\UNC\ in front of the whole path.
  wchar_t* full = Allocate(need + 8);
  const DWORD n = ::GetFullPathNameW(text_, need, full + 8, nullptr);
  if (n == 0 || n >= need) {
    ::operator delete(full);
    return;
  }
  wchar_t* start = full + 4;
  if (full[8] == L'\\') {
    // \\server\share\... becomes \\?\UNC\server\share\...: the prefix takes the place of
    // the first backslash.
    start = full + 2;
    wmemcpy(start, L"\\\\?\\UNC", 7);
  } else {
    wmemcpy(start, L"\\\\?\\", 4);
  }
  length_ = static_cast<size_t>(full + 8 + n - start);
  wmemmove(full, start, length_ + 1);
  ::operator delete(text_);
  text_ = full;
}

std::string Utf8Of(const wchar_t* text, size_t length) {
  return FromUtf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

std::string Utf8Of(const wchar_t* text) { return Utf8Of(text, wcslen(text)); }

std::string SystemText(TTextFill fill, const void* context) {
  constexpr unsigned long kSize = 32768;
  TWide buffer = TWide::Room(kSize);
  const unsigned long n = fill(buffer.Data(), kSize, context);
  return n < kSize ? Utf8Of(buffer, n) : std::string();
}

std::string FullPathName(std::string_view path) {
  const TWide wide(path);
  return SystemText([](wchar_t* b, unsigned long n,
                       const void* p) { return ::GetFullPathNameW(static_cast<const wchar_t*>(p), n, b, nullptr); },
                    static_cast<const wchar_t*>(wide));
}

std::string Utf8FromCodePage(std::string_view text, unsigned codePage) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  // A single-byte code page gives one unit per byte; a multi-byte one never more.
  TWide wide = TWide::Room(text.size());
  const int n = ::MultiByteToWideChar(codePage, 0, text.data(), size, wide.Data(), size);
  return Utf8Of(wide, n > 0 ? static_cast<size_t>(n) : 0);
}

bool IsUtf8(std::string_view text) {
  return text.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

bool ToAnsi(std::string_view utf8, std::string& ansi, unsigned codePage) {
  const TWide wide(utf8);
  BOOL lossy = FALSE;
  const int n = ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
  ansi.assign(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, -1, ansi.data(), n, nullptr, &lossy);
  ansi.pop_back();
  return !lossy;
}

}  // namespace sx
