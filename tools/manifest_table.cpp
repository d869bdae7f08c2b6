/*
 * Looks up tables in a parsed manifest, reads the text files it names, and turns what is wrong
 * into an EBadInput or into a reason that a caller can put in one. TTableReader records the keys
 * its owner asks for; on destruction it passes the first key nobody asked for to Unknown, which
 * draws its spelling hint from that record. The lookups tell an absent table, which is allowed,
 * from one of the wrong kind, which is refused.
 */
#include "tools/manifest_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sx::tools {

namespace fs = std::filesystem;

namespace {

// Edits between two keys, a swap of neighbours counting as one: "silnet" is one from "silent".
size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the number of edits between the first i characters of a and the first j of b. Row
  // and column 0 stand for the empty prefix, hence the extra one in both sizes.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap costs one more than the prefixes before both letters. For "silnet" and "silent" at
      // i = j = 5, "ne" and "en" cross, so d[5][5] becomes d[3][3] + 1 = 1, where substitutions
      // would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string Closest(const std::string& key, const std::set<std::string>& known) {
  std::string best;
  // The limit is a third of the key's length, held between 1 and 3 edits: a key of six letters may
  // be two off, one of two letters only one. The added 1 lets the strict comparison below admit
  // the limit itself.
  size_t bestDistance = std::max<size_t>(1, std::min<size_t>(3, key.size() / 3)) + 1;
  for (const std::string& k : known) {
    const size_t d = Distance(key, k);
    // Among equally close keys the first in the set's sorted order stays; with none near enough
    // the result is empty.
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string UnreadableReason(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) return "it is a folder, not a file";
  // Opening a fifo or a device would wait for a writer, or read forever.
  if (!ec && !fs::is_regular_file(status)) return "it is not a regular file";
  // A path whose status failed, such as a missing one, gets here too, so that errno supplies the
  // reason.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::strerror(errno);
  std::fclose(f);
  return "";
}

// Called at the end of a reader's life, when used_ holds all the keys it was asked for and so
// serves as the list of valid names.
[[noreturn]] void TTableReader::Unknown(const std::string& key, const toml::node* node) const {
  const std::string at = m_.File.string() + ":" + std::to_string(LineOf(node)) + ": ";
  if (where_ == "messages")
    throw EBadInput(at + "messages." + key +
                    " is not a text index (\"0\" to \"23\", \"100\" to \"137\") nor a language of package.languages");
  if (where_.compare(0, 9, "messages.") == 0)
    throw EBadInput(at + where_ + "." + key +
                    " is not a text index of a language (\"0\" to \"23\", \"100\" to \"137\"; the product's name, "
                    "1, and the numbered folder, 21, are the same in every language)");
  std::string hint;
  // A near spelling wins; only without one are the other tables searched. Those enter known_ as
  // their readers are destroyed, so the top-level reader must be destroyed last for this hint to
  // be complete.
  if (const std::string close = Closest(key, used_); !close.empty())
    hint = "; did you mean " + (where_.empty() ? "[" + close + "]" : close) + "?";
  else if (where_.empty() && known_)
    for (const auto& [table, keys] : *known_)
      if (!table.empty() && keys.count(key)) hint += (hint.empty() ? "; it belongs under [" : " or [") + table + "]";
  if (where_.empty() && node && (node->is_table() || node->is_array_of_tables()))
    throw EBadInput(at + "[" + key + "] is not a table of the manifest" + hint);
  throw EBadInput(at + Name(key) + " is not a key of " + (where_.empty() ? "the manifest" : "[" + where_ + "]") + hint);
}

// An absent table gives nullptr, which TTableReader accepts: its Get then leaves the defaults
// untouched.
const toml::table* SubTable(const toml::table& root, const char* name, const TManifest& m) {
  const toml::node* node = root.get(name);
  if (!node) return nullptr;
  if (!node->is_table())
    throw EBadInput(m.File.string() + ":" + std::to_string(LineOf(node)) + ": [" + name + "] must be a table");
  return node->as_table();
}

// The pointers lead into root, which must outlive them. An absent name gives an empty list.
std::vector<const toml::table*> TableArray(const toml::table& root, const char* name, const TManifest& m) {
  std::vector<const toml::table*> out;
  const toml::node* node = root.get(name);
  if (!node) return out;
  const std::string wrong =
      m.File.string() + ":" + std::to_string(LineOf(node)) + ": " + name + " must be written [[" + name + "]]";
  const toml::array* array = node->as_array();
  if (!array) throw EBadInput(wrong);
  for (const toml::node& item : *array) {
    if (!item.is_table()) throw EBadInput(wrong);
    out.push_back(item.as_table());
  }
  return out;
}

size_t FirstNonUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // C0 and C1 would only spell ASCII in two bytes, and F5 onwards lies beyond U+10FFFF. The 9
    // marks a byte that cannot begin a character.
    const size_t extra = c < 0x80                          ? 0
                         : (c & 0xE0) == 0xC0 && c >= 0xC2 ? 1
                         : (c & 0xF0) == 0xE0              ? 2
                         : (c & 0xF8) == 0xF0 && c <= 0xF4 ? 3
                                                           : 9;
    // For a longer character this asks whether its last byte is still inside the string: a lone C3
    // at the end has extra = 1, and i + 1 equals the size, so its own offset is returned. For
    // ASCII the test never holds.
    if (extra == 9 || i + extra >= s.size() + (extra ? 0 : 1)) return i;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
    i += extra + 1;
  }
  return std::string::npos;
}

std::string ReadTextFile(const TTableReader& r, const char* key, const std::string& relative, const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators read the buffer directly and leave the stream's flags alone, so a set failbit
  // here comes from the opening.
  if (!in.eof() && in.fail()) r.Fail(key, Quoted(relative) + " cannot be read: " + std::strerror(errno));
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  if (const size_t bad = FirstNonUtf8(text); bad != std::string::npos)
    r.Fail(key, Quoted(relative) + " is not UTF-8 text (byte " + std::to_string(bad) + ")");
  // A zero byte is valid UTF-8, so the check above lets it through.
  if (text.find('\0') != std::string::npos) r.Fail(key, Quoted(relative) + " holds a zero byte: it is not a text");
  return text;
}

}  // namespace sx::tools
