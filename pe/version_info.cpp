/*
 * Converts between TVersionInfo and the bytes of a version resource, a tree of length-prefixed
 * blocks. Writing goes from the leaves up: Block wraps a key, a value and finished child blocks,
 * and BuildVersionResource nests the results under one root. Reading goes from the root down:
 * ReadNode parses a single level and gives its children as offsets, which ReadVersionResource
 * passes back to it with the parent's end as the limit. Both directions align to four bytes in the
 * same way, so a change to one side's padding or length units must be matched on the other.
 * NumericVersion stands apart and only parses text.
 */
#include "pe/version_info.h"

#include <cstdio>
#include <optional>

#include "pe/pe_records.h"
#include "rtl/utf16.h"

namespace sx::pe {

namespace {

constexpr uint32_t kOsWindows32 = 0x00040004;  // VOS_NT_WINDOWS32
constexpr uint32_t kTypeApp = 1;

// The value of the root block: the numbers a file's version is compared by.
struct TFixedFileInfo : TRecord<TFixedFileInfo> {
  // Thirteen 32-bit fields make 52 bytes. Get demands that many before it loads the record, and
  // the root block gives the same figure as its value length.
  static constexpr uint32_t kSize = 52;
  static constexpr uint32_t kSignature = 0xFEEF04BD;
  static constexpr uint32_t kStrucVersion = 0x00010000;
  uint32_t dwSignature, dwStrucVersion;
  uint32_t dwFileVersionMS, dwFileVersionLS, dwProductVersionMS, dwProductVersionLS;
  uint32_t dwFileFlagsMask, dwFileFlags, dwFileOS, dwFileType, dwFileSubtype, dwFileDateMS, dwFileDateLS;

  template <typename R, typename F>
  static constexpr void Fields(R& r, F&& f) {
    f(r.dwSignature), f(r.dwStrucVersion), f(r.dwFileVersionMS), f(r.dwFileVersionLS), f(r.dwProductVersionMS);
    f(r.dwProductVersionLS), f(r.dwFileFlagsMask), f(r.dwFileFlags), f(r.dwFileOS), f(r.dwFileType), f(r.dwFileSubtype);
    f(r.dwFileDateMS), f(r.dwFileDateLS);
  }
};

// What opens every block of the tree; its key follows.
struct TBlockHeader : TRecord<TBlockHeader> {
  static constexpr uint32_t kSize = 6;
  static constexpr uint16_t kBinary = 0, kText = 1;
  uint16_t wLength, wValueLength, wType;

  template <typename R, typename F>
  static constexpr void Fields(R& r, F&& f) {
    f(r.wLength), f(r.wValueLength), f(r.wType);
  }
};

// Text that is not UTF-8 is no version text.
std::u16string Utf16(const std::string& s) {
  std::optional<std::u16string> text = FromUtf8ToUtf16(s);
  if (!text) throw EPeFormatError("text that is not UTF-8: " + s);
  return *std::move(text);
}

std::string Utf8(const std::u16string& s) { return FromUtf16ToUtf8(s); }

// Rounds up to a multiple of four, so 38 bytes become 40 and 40 stay 40. The count is from the
// block's own start, which holds in the whole tree because Block puts each child at a multiple of
// four.
void Pad(std::string& b) { b.resize((b.size() + 3) / 4 * 4, '\0'); }

void PutText(std::string& b, const std::u16string& text) {
  for (char16_t c : text) le::Append(b, static_cast<uint16_t>(c));
  le::Append(b, uint16_t{0});
}

// One node of the tree: header, key, value, children, each child on a 32-bit boundary. The
// length counts no padding after the last byte.
std::string Block(const std::string& key, const std::string& value, uint32_t valueLength, bool text,
                  const std::vector<std::string>& children) {
  // The header's place is reserved first and filled in last, since the block's length is known
  // only once the children are in.
  std::string b(TBlockHeader::kSize, '\0');
  PutText(b, Utf16(key));
  Pad(b);
  b += value;
  for (const std::string& child : children) {
    Pad(b);
    b += child;
  }
  // Checked before the casts below, as wLength has 16 bits. An enclosing block contains its
  // children's bytes, so the limit on the root bounds the whole resource.
  if (b.size() > 0xFFFF) throw EPeFormatError("version information longer than 64 KiB");
  TBlockHeader header{};
  header.wLength = static_cast<uint16_t>(b.size());
  header.wValueLength = static_cast<uint16_t>(valueLength);
  header.wType = text ? TBlockHeader::kText : TBlockHeader::kBinary;
  header.Save(b, 0);
  return b;
}

// A record of the tree, which must lie inside it.
template <typename Record>
Record Get(const std::string& b, size_t at) {
  // The first test must come first: with an offset past the end, the unsigned subtraction would
  // wrap to a huge number.
  if (at > b.size() || b.size() - at < Record::kSize) throw EPeFormatError("the version information is cut short");
  return Record::Load(b, at);
}

uint16_t GetU16(const std::string& b, size_t at) {
  if (at > b.size() || b.size() - at < 2) throw EPeFormatError("the version information is cut short");
  return le::Load<uint16_t>(b.data() + at);
}

// ValueAt, End and Children are offsets from the start of the resource, not of the block.
// ValueLength is in bytes, for text too.
struct TNode {
  std::u16string Key;
  size_t ValueAt = 0, ValueLength = 0, End = 0;
  bool Text = false;
  std::vector<size_t> Children;
};

TNode ReadNode(const std::string& b, size_t at, size_t limit) {
  TNode n;
  const TBlockHeader header = Get<TBlockHeader>(b, at);
  const size_t length = header.wLength;
  // The limit is the parent's end, so a child cannot reach into its parent's neighbour even where
  // the buffer goes on.
  if (length < TBlockHeader::kSize || at + length > limit)
    throw EPeFormatError("a version information block runs past its parent");
  n.End = at + length;
  n.ValueLength = header.wValueLength;
  n.Text = header.wType == TBlockHeader::kText;
  size_t p = at + TBlockHeader::kSize;
  for (uint32_t c; p + 2 <= n.End && (c = GetU16(b, p)) != 0; p += 2) n.Key += static_cast<char16_t>(c);
  // Steps over the key's terminator, then aligns. For the root, 15 characters end at 6 + 30 = 36,
  // the terminator at 38, and the value starts at 40.
  p = (p + 2 + 3) / 4 * 4;
  n.ValueAt = p;
  // A text block counts its value in UTF-16 units, a binary one in bytes. Where a text length was
  // given in bytes, doubling it overshoots, and the next line cuts the value at the block's end
  // instead of rejecting it.
  size_t valueBytes = n.Text ? n.ValueLength * 2 : n.ValueLength;
  if (n.ValueAt + valueBytes > n.End) valueBytes = n.End > n.ValueAt ? n.End - n.ValueAt : 0;
  n.ValueLength = valueBytes;
  for (p = (n.ValueAt + valueBytes + 3) / 4 * 4; p + TBlockHeader::kSize <= n.End;) {
    const size_t length = GetU16(b, p);
    // A length of 0 would leave p where it is and the loop would never end. A length too large is
    // not caught here but when ReadNode is called for that child.
    if (length < TBlockHeader::kSize) throw EPeFormatError("a version information block is shorter than its header");
    n.Children.push_back(p);
    p = (p + length + 3) / 4 * 4;
  }
  return n;
}

std::string Hex4(uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v & 0xFFFF);
  return text;
}

}  // namespace

std::string BuildVersionResource(const TVersionInfo& info) {
  TFixedFileInfo fixedInfo{};
  fixedInfo.dwSignature = TFixedFileInfo::kSignature;
  fixedInfo.dwStrucVersion = TFixedFileInfo::kStrucVersion;
  fixedInfo.dwFileVersionMS = (uint32_t{info.FileVersion[0]} << 16) | info.FileVersion[1];
  fixedInfo.dwFileVersionLS = (uint32_t{info.FileVersion[2]} << 16) | info.FileVersion[3];
  fixedInfo.dwProductVersionMS = (uint32_t{info.ProductVersion[0]} << 16) | info.ProductVersion[1];
  fixedInfo.dwProductVersionLS = (uint32_t{info.ProductVersion[2]} << 16) | info.ProductVersion[3];
  fixedInfo.dwFileFlagsMask = 0x3F;  // every flag is meaningful, none is set: a release build
  fixedInfo.dwFileOS = kOsWindows32;
  fixedInfo.dwFileType = kTypeApp;
  std::string fixed;
  fixedInfo.Save(fixed, 0);

  std::vector<std::string> strings;
  for (const auto& [key, value] : info.Strings) {
    const std::u16string text = Utf16(value);
    std::string bytes;
    PutText(bytes, text);
    // The length counts units with the terminator, not bytes: "1.0" is passed as 4 although it
    // takes 8 bytes.
    strings.push_back(Block(key, bytes, static_cast<uint32_t>(text.size() + 1), true, {}));
  }
  // Language 0x0409 and code page 1200 (0x04B0) give the key "040904B0". The Translation value
  // below repeats the pair in binary, and the two must agree.
  const std::string table = Block(Hex4(info.Language) + Hex4(info.CodePage), "", 0, true, strings);
  std::string translation;
  le::Append(translation, info.Language);
  le::Append(translation, info.CodePage);
  const std::string var = Block("VarFileInfo", "", 0, true, {Block("Translation", translation, 4, false, {})});
  return Block("VS_VERSION_INFO", fixed, TFixedFileInfo::kSize, false,
               {Block("StringFileInfo", "", 0, true, {table}), var});
}

TVersionInfo ReadVersionResource(const std::string& b) {
  TVersionInfo info;
  const TNode root = ReadNode(b, 0, b.size());
  if (root.Key != u"VS_VERSION_INFO") throw EPeFormatError("not a version resource");
  if (root.ValueLength >= TFixedFileInfo::kSize) {
    const TFixedFileInfo fixed = Get<TFixedFileInfo>(b, root.ValueAt);
    auto split = [](uint32_t ms, uint32_t ls) {
      return std::array<uint16_t, 4>{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms),
                                     static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls)};
    };
    if (fixed.dwSignature == TFixedFileInfo::kSignature) {
      info.FileVersion = split(fixed.dwFileVersionMS, fixed.dwFileVersionLS);
      info.ProductVersion = split(fixed.dwProductVersionMS, fixed.dwProductVersionLS);
    }
  }
  for (size_t childAt : root.Children) {
    const TNode child = ReadNode(b, childAt, root.End);
    if (child.Key != u"StringFileInfo" || child.Children.empty()) continue;
    const TNode table = ReadNode(b, child.Children.front(), child.End);
    const std::string tableKey = Utf8(table.Key);
    // The table's key is the language and the code page in hex ("040904B0").
    uint32_t key = 0;
    bool hex = tableKey.size() == 8;
    for (char c : tableKey) {
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      // One bad character makes the whole key invalid for good; the masked digit that still enters
      // the number is never used, since the check after the loop throws.
      hex = hex && digit >= 0;
      key = key << 4 | static_cast<uint32_t>(digit & 0xF);
    }
    if (!hex) throw EPeFormatError("a version string table whose key is not a language and code page");
    info.Language = static_cast<uint16_t>(key >> 16);
    info.CodePage = static_cast<uint16_t>(key);
    for (size_t stringAt : table.Children) {
      const TNode s = ReadNode(b, stringAt, table.End);
      std::u16string value;
      // Stops at the first zero unit, so the terminator stays out of the text; a value without one
      // ends with its length.
      for (size_t p = s.ValueAt; p + 2 <= s.ValueAt + s.ValueLength; p += 2) {
        const uint32_t c = GetU16(b, p);
        if (c == 0) break;
        value += static_cast<char16_t>(c);
      }
      info.Strings.emplace_back(Utf8(s.Key), Utf8(value));
    }
    break;
  }
  return info;
}

std::array<uint16_t, 4> NumericVersion(const std::string& text) {
  std::array<uint16_t, 4> v{};
  size_t at = 0;
  for (size_t part = 0; part < 4; ++part) {
    uint32_t n = 0;
    size_t digits = 0;
    // Six digits are enough to see that a part exceeds 65535 and too few to overflow n. Such a
    // part ends the parse: "1.70000.3" gives 1, 0, 0, 0.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
      n = n * 10 + static_cast<uint32_t>(text[at++] - '0');
      ++digits;
    }
    if (digits == 0 || n > 0xFFFF) break;
    v[part] = static_cast<uint16_t>(n);
    if (at >= text.size() || text[at] != '.') break;
    ++at;
  }
  return v;
}

}  // namespace sx::pe
