// Reading the manifest's TOML tables: each key is taken once, unknown keys are refused with a
// hint, and every failure names the manifest, the line and the key. Used by the manifest's
// readers only.
#pragma once

#include <toml++/toml.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/manifest.h"

namespace sx::tools {

std::string Quoted(const std::string& s);

// The system's reason why Path cannot be read, or empty when it can.
std::string UnreadableReason(const std::filesystem::path& path);

inline int LineOf(const toml::node* node) { return node ? static_cast<int>(node->source().begin.line) : 0; }

// The known key closest to Key, if it is close enough to be a slip.
std::string Closest(const std::string& key, const std::set<std::string>& known);

// The keys of every table, for the hint that a key at the top belongs into one of them.
using TKnownKeys = std::map<std::string, std::set<std::string>>;

// Reads one table, refusing keys it does not know so that a misspelt key is not ignored.
class TTableReader {
 public:
  TTableReader(const toml::table* table, std::string where, TManifest& m, TKnownKeys* known = nullptr)
      : table_(table), where_(std::move(where)), m_(m), known_(known) {
    if (table_) m_.Lines.emplace(where_, LineOf(table_));
  }
  ~TTableReader() noexcept(false) {
    if (known_) (*known_)[where_] = used_;
    if (!table_ || std::uncaught_exceptions()) return;
    for (const auto& [key, value] : *table_)
      if (!used_.count(std::string(key.str()))) Unknown(std::string(key.str()), &value);
  }

  template <typename T>
  void Get(const char* key, T& out) {
    const toml::node* node = Raw(key);
    if (!node) return;
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::optional<bool>>) {
      if (!node->is_boolean()) Fail(key, "must be true or false");
      out = node->as_boolean()->get();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!node->is_string()) Fail(key, "must be a string");
      out = node->as_string()->get();
    } else if constexpr (std::is_integral_v<T>) {
      if (!node->is_integer()) Fail(key, "must be an integer");
      const int64_t v = node->as_integer()->get();
      if (v < INT32_MIN || v > INT32_MAX) Fail(key, "is out of range");
      out = static_cast<T>(v);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      const toml::array* array = node->as_array();
      if (!array) Fail(key, "must be an array of strings");
      out.clear();
      for (const toml::node& item : *array) {
        if (!item.is_string()) Fail(key, "must be an array of strings");
        out.push_back(item.as_string()->get());
      }
    }
  }

  const toml::node* Raw(const char* key) {
    used_.insert(key);
    const toml::node* node = table_ ? table_->get(key) : nullptr;
    if (node) m_.Lines.emplace(Name(key), LineOf(node));
    return node;
  }

  std::string Name(const std::string& key) const { return where_.empty() ? key : where_ + "." + key; }

  [[noreturn]] void Fail(const std::string& key, const std::string& what) const {
    throw EBadInput(m_.Where(m_.Lines.count(Name(key)) ? Name(key) : where_) + Name(key) + " " + what);
  }

  // A file that Key names, relative to the manifest, that must be readable.
  std::filesystem::path ReadableFile(const char* key, const std::string& relative) const {
    const std::filesystem::path path = m_.File.parent_path() / relative;
    if (const std::string why = UnreadableReason(path); !why.empty())
      Fail(key, Quoted(relative) + " cannot be read: " + why);
    return path;
  }

 private:
  [[noreturn]] void Unknown(const std::string& key, const toml::node* node) const;

  const toml::table* table_;
  std::string where_;
  TManifest& m_;
  TKnownKeys* known_;
  std::set<std::string> used_;
};

// [NAME] of Root, or nullptr; anything but a table raises EBadInput.
const toml::table* SubTable(const toml::table& root, const char* name, const TManifest& m);
// The tables of [[NAME]] of Root; anything but an array of tables raises EBadInput.
std::vector<const toml::table*> TableArray(const toml::table& root, const char* name, const TManifest& m);

// Offset of the first byte that is not part of well-formed UTF-8, or npos.
size_t FirstNonUtf8(const std::string& s);

// The text of the file Key names (Relative to the manifest, at Path): UTF-8 without its mark.
std::string ReadTextFile(const TTableReader& r, const char* key, const std::string& relative,
                         const std::filesystem::path& path);

// The tables that other commands read, each beside its command: [winget] (tools/winget.cpp) and
// [sign] (tools/signing.cpp).
void ReadWingetTable(const toml::table& root, TManifest& m, TKnownKeys& known);
void ReadSignTable(const toml::table& root, TManifest& m, TKnownKeys& known);

}  // namespace sx::tools
