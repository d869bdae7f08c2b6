// Texts inside the programs are UTF-8; the system takes and gives UTF-16. These convert at each
// call, so that every name a user can have reaches the system and comes back exactly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace sx {

// A UTF-16 text, for one system call: a copy of a UTF-8 text, or room for the system to fill.
class TWide {
 public:
  explicit TWide(std::string_view utf8);
  // Room for Units units, zeroed.
  static TWide Room(size_t units) { return TWide(units); }
  TWide(TWide&& other) noexcept : text_(other.text_), length_(other.length_) { other.text_ = nullptr; }
  TWide& operator=(TWide&& other) noexcept {
    std::swap(text_, other.text_);
    std::swap(length_, other.length_);
    return *this;
  }
  ~TWide();
  operator const wchar_t*() const { return text_; }
  // Writable, for the calls that fill the text or may change it (CreateProcessW).
  wchar_t* Data() { return text_; }
  // Its units (a copy's may hold zeros; Room's is its size).
  int Length() const { return static_cast<int>(length_); }

 protected:
  explicit TWide(size_t units);
  // The text's memory: a plain allocation, not an array new, whose length check would bring in
  // the runtime's exception classes for it.
  static wchar_t* Allocate(size_t units);
  wchar_t* text_;
  size_t length_;
};

// A path for a file-system call. One that the classic limit would cut (248 characters for a
// folder, 260 for a file) is given in the form that has no such limit: \\?\C:\... or
// \\?\UNC\server\share\..., made whole first, since the system takes that form as it stands.
class TWidePath : public TWide {
 public:
  explicit TWidePath(std::string_view utf8);
};

// The UTF-8 of a UTF-16 text (unpaired surrogates kept, so that the name comes back exactly).
std::string Utf8Of(const wchar_t* text);
std::string Utf8Of(const wchar_t* text, size_t length);
// The text that Fill writes into a buffer of Size units (room for the longest path there is),
// given the count of units that it returns; empty when that is 0 or the buffer was too short.
using TTextFill = unsigned long (*)(wchar_t* buffer, unsigned long size, const void* context);
std::string SystemText(TTextFill fill, const void* context = nullptr);
// The full form of Path (".." and "." resolved, "/" as "\\", relative to the current folder);
// empty when the system cannot make it.
std::string FullPathName(std::string_view path);
// Text of a code page (CP_ACP: the system's ANSI code page) in UTF-8.
std::string Utf8FromCodePage(std::string_view text, unsigned codePage);
// Whether Text is well-formed UTF-8 (ASCII is).
bool IsUtf8(std::string_view text);
// The text in the system's ANSI code page (or another), for what reads only that; false when a
// character has no form there (it is then a question mark).
bool ToAnsi(std::string_view utf8, std::string& ansi, unsigned codePage = 0);

}  // namespace sx
