#include "pe/version_info.h"

#include <cstdio>

namespace sx::pe {

namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kFixedSize = 52;
constexpr uint32_t kOsWindows32 = 0x00040004;  // VOS_NT_WINDOWS32
constexpr uint32_t kTypeApp = 1;

std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || (extra > 0 && i + static_cast<size_t>(extra) >= s.size()))
      throw EPeFormatError("text that is not UTF-8: " + s);
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((n & 0xC0) != 0x80) throw EPeFormatError("text that is not UTF-8: " + s);
      cp = (cp << 6) | (n & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

void Put(std::string& b, uint32_t v, int size) {
  for (int i = 0; i < size; ++i) b += static_cast<char>(v >> (8 * i));
}

void Pad(std::string& b) { b.resize((b.size() + 3) / 4 * 4, '\0'); }

void PutText(std::string& b, const std::u16string& text) {
  for (char16_t c : text) Put(b, c, 2);
  Put(b, 0, 2);
}

// One node of the tree: header, key, value, children, each child on a 32-bit boundary. The
// length counts no padding after the last byte.
std::string Block(const std::string& key, const std::string& value, uint32_t valueLength, bool text,
                  const std::vector<std::string>& children) {
  std::string b(6, '\0');
  PutText(b, Utf16(key));
  Pad(b);
  b += value;
  for (const std::string& child : children) {
    Pad(b);
    b += child;
  }
  if (b.size() > 0xFFFF) throw EPeFormatError("version information longer than 64 KiB");
  b[0] = static_cast<char>(b.size() & 0xFF);
  b[1] = static_cast<char>(b.size() >> 8);
  b[2] = static_cast<char>(valueLength & 0xFF);
  b[3] = static_cast<char>(valueLength >> 8);
  b[4] = text ? 1 : 0;
  return b;
}

uint32_t Get(const std::string& b, size_t at, int size) {
  if (at + static_cast<size_t>(size) > b.size()) throw EPeFormatError("the version information is cut short");
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

struct TNode {
  std::u16string Key;
  size_t ValueAt = 0, ValueLength = 0, End = 0;
  bool Text = false;
  std::vector<size_t> Children;
};

TNode ReadNode(const std::string& b, size_t at, size_t limit) {
  TNode n;
  const size_t length = Get(b, at, 2);
  if (length < 6 || at + length > limit) throw EPeFormatError("a version information block runs past its parent");
  n.End = at + length;
  n.ValueLength = Get(b, at + 2, 2);
  n.Text = Get(b, at + 4, 2) == 1;
  size_t p = at + 6;
  for (uint32_t c; p + 2 <= n.End && (c = Get(b, p, 2)) != 0; p += 2) n.Key += static_cast<char16_t>(c);
  p = (p + 2 + 3) / 4 * 4;
  n.ValueAt = p;
  size_t valueBytes = n.Text ? n.ValueLength * 2 : n.ValueLength;
  if (n.ValueAt + valueBytes > n.End) valueBytes = n.End > n.ValueAt ? n.End - n.ValueAt : 0;
  n.ValueLength = valueBytes;
  for (p = (n.ValueAt + valueBytes + 3) / 4 * 4; p + 6 <= n.End;) {
    const size_t length = Get(b, p, 2);
    if (length < 6) throw EPeFormatError("a version information block is shorter than its header");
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
  std::string fixed;
  Put(fixed, kFixedSignature, 4);
  Put(fixed, 0x00010000, 4);
  Put(fixed, (uint32_t{info.FileVersion[0]} << 16) | info.FileVersion[1], 4);
  Put(fixed, (uint32_t{info.FileVersion[2]} << 16) | info.FileVersion[3], 4);
  Put(fixed, (uint32_t{info.ProductVersion[0]} << 16) | info.ProductVersion[1], 4);
  Put(fixed, (uint32_t{info.ProductVersion[2]} << 16) | info.ProductVersion[3], 4);
  Put(fixed, 0x3F, 4);  // every flag is meaningful, none is set: a release build
  Put(fixed, 0, 4);
  Put(fixed, kOsWindows32, 4);
  Put(fixed, kTypeApp, 4);
  Put(fixed, 0, 4);  // subtype
  Put(fixed, 0, 4);  // date, high
  Put(fixed, 0, 4);  // date, low

  std::vector<std::string> strings;
  for (const auto& [key, value] : info.Strings) {
    const std::u16string text = Utf16(value);
    std::string bytes;
    PutText(bytes, text);
    strings.push_back(Block(key, bytes, static_cast<uint32_t>(text.size() + 1), true, {}));
  }
  const std::string table = Block(Hex4(info.Language) + Hex4(info.CodePage), "", 0, true, strings);
  std::string translation;
  Put(translation, info.Language, 2);
  Put(translation, info.CodePage, 2);
  const std::string var = Block("VarFileInfo", "", 0, true, {Block("Translation", translation, 4, false, {})});
  return Block("VS_VERSION_INFO", fixed, kFixedSize, false, {Block("StringFileInfo", "", 0, true, {table}), var});
}

TVersionInfo ReadVersionResource(const std::string& b) {
  TVersionInfo info;
  const TNode root = ReadNode(b, 0, b.size());
  if (root.Key != u"VS_VERSION_INFO") throw EPeFormatError("not a version resource");
  if (root.ValueLength >= kFixedSize && Get(b, root.ValueAt, 4) == kFixedSignature) {
    auto split = [&](size_t at, std::array<uint16_t, 4>& v) {
      const uint32_t ms = Get(b, at, 4), ls = Get(b, at + 4, 4);
      v = {static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms), static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls)};
    };
    split(root.ValueAt + 8, info.FileVersion);
    split(root.ValueAt + 16, info.ProductVersion);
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
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      hex = hex && digit >= 0;
      key = key << 4 | static_cast<uint32_t>(digit & 0xF);
    }
    if (!hex) throw EPeFormatError("a version string table whose key is not a language and code page");
    info.Language = static_cast<uint16_t>(key >> 16);
    info.CodePage = static_cast<uint16_t>(key);
    for (size_t stringAt : table.Children) {
      const TNode s = ReadNode(b, stringAt, table.End);
      std::u16string value;
      for (size_t p = s.ValueAt; p + 2 <= s.ValueAt + s.ValueLength; p += 2) {
        const uint32_t c = Get(b, p, 2);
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
