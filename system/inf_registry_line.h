// The grammar of one line of a setup INF's registry section:
//   [marker] key [":" value-name] "=" [type-prefix] data
// The first colon of the whole line ends the key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sx {

enum class TInfMarker { None, RecordKeys, RecordValue, DeleteKey, DeleteValue };
enum class TInfValueType { String, Binary, Number };

struct TInfRegistryLine {
  bool Malformed = false;
  TInfMarker Marker = TInfMarker::None;
  std::string Key;
  std::string ValueName;
  TInfValueType Type = TInfValueType::String;
  std::string Data;
};

// A key that is empty, or only backslashes, names the root itself: the line is malformed, so
// that no line can write to or delete a whole root. So is a line that begins with a marker
// the grammar does not know, such as "-(ux)".
TInfRegistryLine ParseInfRegistryLine(std::string_view line);

// One raw line of an INI section as the system's profile functions read it: name + "=" +
// value, each trimmed, and a value enclosed in matching double or single quotes without them.
std::string ProfileSectionLine(std::string_view raw);

// The bytes of a "HEX:" list: comma text, each item hexadecimal, its low 8 bits kept. More
// than MaxBytes items, or an item that is not hexadecimal, raises EConvertError.
std::vector<uint8_t> ParseInfBinary(const std::string& data, size_t maxBytes);
// A "DWORD:" number: decimal, or hexadecimal after "$", "x", "X", "0x" or "0X"; leading blanks
// and a sign allowed. Anything else raises EConvertError.
int32_t ParseInfNumber(const std::string& data);
// An unquoted program path with blanks followed by a quoted argument gets its own quotes; a
// text that begins with a quote is left as it is.
std::string QuoteInfString(const std::string& text);

}  // namespace sx
