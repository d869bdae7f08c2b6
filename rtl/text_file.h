// The bytes of the text files that the programs write and read (lists of lines, INI files, the
// uninstall data file), and their text in UTF-8.
#pragma once

#include <string>

namespace sx {

// The text of a file's bytes: UTF-16 (little-endian) after its byte-order mark, UTF-8 after
// its mark, otherwise the system's ANSI code page (on the host: taken as it stands).
std::string TextOfFileBytes(const std::string& bytes);
// The bytes that keep Text: in the ANSI code page while that holds every character (the same
// bytes as a program that knows only that code page writes), otherwise UTF-16 with its mark,
// which the system's profile functions read and write as such (Unicode: always so). On the
// host: Text itself.
std::string FileBytesOfText(const std::string& text, bool unicode = false);

// Text as UTF-16 (little-endian) after its byte-order mark.
std::string Utf16FileBytes(const std::string& text);

}  // namespace sx
