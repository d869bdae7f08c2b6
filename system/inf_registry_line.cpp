#include "system/inf_registry_line.h"

#include "common/text_helpers.h"
#include "rtl/ascii.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/string_list.h"

namespace sx {

namespace {

bool StartsWithNoCase(std::string_view s, const char* prefix) {
  size_t n = 0;
  while (prefix[n]) ++n;
  return s.size() >= n && SameText(s.substr(0, n), prefix);
}

[[noreturn]] void NotANumber(const std::string& text) {
  throw EConvertError(Format("'%s' is not a valid integer value", text.c_str()));
}

// Digits of Base after an optional prefix; overflow of 32 bits is refused.
int64_t ParseDigits(const std::string& text, size_t at, int base, const std::string& whole) {
  if (at >= text.size()) NotANumber(whole);
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    const char c = AsciiLower(text[at]);
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
    if (digit >= base) NotANumber(whole);
    value = value * base + digit;
    // Checked after each digit, so value is within 32 bits before the next multiplication and the
    // 64-bit arithmetic cannot overflow.
    if (value > 0xFFFFFFFFLL) NotANumber(whole);
  }
  return value;
}

}  // namespace

TInfRegistryLine ParseInfRegistryLine(std::string_view line) {
  TInfRegistryLine out;
  std::string_view rest = line;
  static const std::pair<const char*, TInfMarker> kMarkers[] = {{"-(uk)", TInfMarker::RecordKeys},
                                                                {"-(uv)", TInfMarker::RecordValue},
                                                                {"-(dk)", TInfMarker::DeleteKey},
                                                                {"-(dv)", TInfMarker::DeleteValue}};
  for (const auto& [text, marker] : kMarkers)
    if (rest.compare(0, 5, text) == 0) {
      out.Marker = marker;
      rest.remove_prefix(5);
      break;
    }
  // A marker of another spelling would otherwise become part of a key's name.
  if (out.Marker == TInfMarker::None && rest.size() >= 5 && rest.compare(0, 2, "-(") == 0 && rest[4] == ')') {
    out.Malformed = true;
    return out;
  }
  std::string_view data;
  const size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    out.Key = Trim(rest.substr(0, colon));
    const std::string_view after = rest.substr(colon + 1);
    const size_t eq = after.find('=');
    if (eq == std::string_view::npos) {
      out.Malformed = true;
      return out;
    }
    out.ValueName = Trim(after.substr(0, eq));
    data = after.substr(eq + 1);
  } else {
    const size_t eq = rest.find('=');
    if (eq == std::string_view::npos) {
      out.Malformed = true;
      return out;
    }
    out.Key = Trim(rest.substr(0, eq));
    data = rest.substr(eq + 1);
  }
  if (out.Key.find_first_not_of('\\') == std::string::npos) {
    out.Malformed = true;
    return out;
  }
  if (StartsWithNoCase(data, "HEX:")) {
    out.Type = TInfValueType::Binary;
    data.remove_prefix(4);
  } else if (StartsWithNoCase(data, "DWORD:")) {
    out.Type = TInfValueType::Number;
    data.remove_prefix(6);
  }
  out.Data = Trim(data);
  return out;
}

std::string ProfileSectionLine(std::string_view raw) {
  const size_t eq = raw.find('=');
  std::string line(Trim(raw.substr(0, eq)));
  line += '=';
  if (eq == std::string_view::npos) return line;
  std::string_view value = Trim(raw.substr(eq + 1));
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
    value = value.substr(1, value.size() - 2);
  line += value;
  return line;
}

std::vector<uint8_t> ParseInfBinary(const std::string& data, size_t maxBytes) {
  TStringList items;
  items.SetCommaText(data);
  if (static_cast<size_t>(items.Count()) > maxBytes)
    throw EConvertError(Format("More than %u bytes in a binary value", unsigned(maxBytes)));
  std::vector<uint8_t> bytes;
  // 1,ff,1FF gives the bytes 01, FF and FF. The "$" serves only the error message; an empty item
  // raises too.
  for (const std::string& item : items) bytes.push_back(static_cast<uint8_t>(ParseDigits(item, 0, 16, "$" + item)));
  return bytes;
}

int32_t ParseInfNumber(const std::string& data) {
  size_t at = 0;
  while (at < data.size() && data[at] == ' ') ++at;
  bool negative = false;
  if (at < data.size() && (data[at] == '-' || data[at] == '+')) negative = data[at++] == '-';
  int base = 10;
  if (at < data.size() && data[at] == '$') {
    base = 16;
    ++at;
  } else if (at < data.size() && (data[at] == 'x' || data[at] == 'X')) {
    base = 16;
    ++at;
  } else if (at + 1 < data.size() && data[at] == '0' && (data[at + 1] == 'x' || data[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  int64_t value = ParseDigits(data, at, base, data);
  // Decimal keeps to the signed range, while hexadecimal may fill all 32 bits: $FFFFFFFF gives -1,
  // but 4294967295 raises.
  if (base == 10 && value > (negative ? 0x80000000LL : 0x7FFFFFFFLL)) NotANumber(data);
  if (negative) value = -value;
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::string QuoteInfString(const std::string& text) {
  // A path the author quoted already stays as it is: quoting it again would break it.
  if (!text.empty() && text[0] == '"') return text;
  const size_t quoted = text.find(" \"");
  const size_t blank = text.find(' ');
  if (quoted == std::string::npos || blank == std::string::npos || blank >= quoted) return text;
  std::string out = text;
  // The closing quote goes in first, as the opening one would shift its position. C:\My App\a.exe
  // "b c" becomes "C:\My App\a.exe" "b c"; in a.exe "b c" no blank comes before the argument's
  // own, so it stays.
  out.insert(quoted, "\"");
  out.insert(0, "\"");
  return out;
}

}  // namespace sx
