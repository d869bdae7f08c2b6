#include "tools/manifest.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "rtl/format.h"
#include "rtl/string_list.h"
#include "sx_config.h"
#include "storage/message_table.h"
#include "storage/password_check.h"
#include "tools/stored_name.h"

namespace sx::tools {

namespace fs = std::filesystem;

namespace {

// Index of the licence text.
constexpr size_t kLicenseText = 20;

// Edits between two keys, a swap of neighbours counting as one: "silnet" is one from "silent".
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The known key closest to Key, if it is close enough to be a slip.
std::string Closest(const std::string& key, const std::set<std::string>& known) {
  std::string best;
  size_t bestDistance = std::max<size_t>(1, std::min<size_t>(3, key.size() / 3)) + 1;
  for (const std::string& k : known) {
    const size_t d = Distance(key, k);
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The system's reason why Path cannot be read, or empty when it can.
std::string UnreadableReason(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return "it is a folder, not a file";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::strerror(errno);
  std::fclose(f);
  return "";
}

int LineOf(const toml::node* node) { return node ? static_cast<int>(node->source().begin.line) : 0; }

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
  fs::path ReadableFile(const char* key, const std::string& relative) const {
    const fs::path path = m_.File.parent_path() / relative;
    if (const std::string why = UnreadableReason(path); !why.empty()) Fail(key, Quoted(relative) + " cannot be read: " + why);
    return path;
  }

 private:
  [[noreturn]] void Unknown(const std::string& key, const toml::node* node) const {
    const std::string at = m_.File.string() + ":" + std::to_string(LineOf(node)) + ": ";
    if (where_ == "messages")
      throw EBadInput(at + "messages." + key + " is not a text index (\"0\" to \"21\")");
    std::string hint;
    if (const std::string close = Closest(key, used_); !close.empty())
      hint = "; did you mean " + (where_.empty() ? "[" + close + "]" : close) + "?";
    else if (where_.empty() && known_)
      for (const auto& [table, keys] : *known_)
        if (!table.empty() && keys.count(key)) hint += (hint.empty() ? "; it belongs under [" : " or [") + table + "]";
    if (where_.empty() && node && (node->is_table() || node->is_array_of_tables()))
      throw EBadInput(at + "[" + key + "] is not a table of the manifest" + hint);
    throw EBadInput(at + Name(key) + " is not a key of " + (where_.empty() ? "the manifest" : "[" + where_ + "]") + hint);
  }

  const toml::table* table_;
  std::string where_;
  TManifest& m_;
  TKnownKeys* known_;
  std::set<std::string> used_;
};

const toml::table* SubTable(const toml::table& root, const char* name, const TManifest& m) {
  const toml::node* node = root.get(name);
  if (!node) return nullptr;
  if (!node->is_table())
    throw EBadInput(m.File.string() + ":" + std::to_string(LineOf(node)) + ": [" + name + "] must be a table");
  return node->as_table();
}

std::vector<const toml::table*> TableArray(const toml::table& root, const char* name, const TManifest& m) {
  std::vector<const toml::table*> out;
  const toml::node* node = root.get(name);
  if (!node) return out;
  const std::string wrong = m.File.string() + ":" + std::to_string(LineOf(node)) + ": " + name + " must be written [[" + name + "]]";
  const toml::array* array = node->as_array();
  if (!array) throw EBadInput(wrong);
  for (const toml::node& item : *array) {
    if (!item.is_table()) throw EBadInput(wrong);
    out.push_back(item.as_table());
  }
  return out;
}

// Real line breaks in a text become the two-character sequence the package uses.
std::string StoredText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r')
      out += "\\n";
    else
      out += text[i];
  }
  return out;
}

// Offset of the first byte that is not part of well-formed UTF-8, or npos.
size_t FirstNonUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 && c >= 0xC2 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 && c <= 0xF4 ? 3 : 9;
    if (extra == 9 || i + extra >= s.size() + (extra ? 0 : 1)) return i;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
    i += extra + 1;
  }
  return std::string::npos;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool MatchComponent(const char* p, const char* s) {
  for (; *p; ++p, ++s) {
    if (*p == '*') {
      for (const char* rest = s;; ++rest) {
        if (MatchComponent(p + 1, rest)) return true;
        if (!*rest) return false;
      }
    }
    if (!*s || (*p != '?' && *p != *s)) return false;
  }
  return !*s;
}

bool MatchComponents(const std::vector<std::string>& p, size_t pi, const std::vector<std::string>& s, size_t si) {
  if (pi == p.size()) return si == s.size();
  if (p[pi] == "**") {
    for (size_t k = si; k <= s.size(); ++k)
      if (MatchComponents(p, pi + 1, s, k)) return true;
    return false;
  }
  return si < s.size() && MatchComponent(p[pi].c_str(), s[si].c_str()) && MatchComponents(p, pi + 1, s, si + 1);
}

// An exclusion without "/" applies to every file and folder name ("*.pdb", "tmp"); one with
// "/" to the relative path of a file or of a folder above it ("docs/drafts").
bool Excluded(const std::vector<std::string>& excludes, const std::string& relative) {
  const std::vector<std::string> parts = Components(relative);
  for (const std::string& pattern : excludes) {
    if (pattern.find('/') == std::string::npos) {
      for (const std::string& part : parts)
        if (MatchComponent(pattern.c_str(), part.c_str())) return true;
      continue;
    }
    std::string trimmed = pattern;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    const std::vector<std::string> p = Components(trimmed);
    for (size_t n = 1; n <= parts.size(); ++n)
      if (MatchComponents(p, 0, std::vector<std::string>(parts.begin(), parts.begin() + static_cast<long>(n)), 0)) return true;
  }
  return false;
}

struct TFound {
  std::string Relative;  // "/" separated, below the folder or the pattern's fixed part
  fs::path Path;
};

// The files of a folder source or a pattern, sorted by their relative paths.
std::vector<TFound> ExpandSource(const TTableReader& r, const fs::path& base, const std::string& source,
                                 const std::vector<std::string>& excludes) {
  std::vector<std::string> parts = Components(source);
  std::vector<std::string> fixed, pattern;
  for (const std::string& part : parts) (pattern.empty() && !HasWildcard(part) ? fixed : pattern).push_back(part);
  fs::path root = source.starts_with("/") ? fs::path("/") : base;
  for (const std::string& part : fixed) root /= part;
  std::string shown = source;
  if (pattern.empty()) pattern = {"**", "*"};  // a folder: everything in it
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory) r.Fail("source", Quoted(shown) + " cannot be read: " + ec.message());
    r.Fail("source", Quoted(shown) + " matches no file: " + root.string() + " is not a folder");
  }
  std::vector<TFound> out;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) r.Fail("source", Quoted(shown) + ": " + root.string() + " cannot be read: " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) r.Fail("source", Quoted(shown) + ": a folder below " + root.string() + " cannot be read: " + ec.message());
    const std::string relative = it->path().lexically_relative(root).generic_string();
    if (it->is_directory(ec)) {
      // A folder that every file below would be excluded with is not entered at all.
      if (Excluded(excludes, relative)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    if (!MatchComponents(pattern, 0, Components(relative), 0) || Excluded(excludes, relative)) continue;
    out.push_back({relative, it->path()});
  }
  if (out.empty()) r.Fail("source", Quoted(shown) + " matches no file");
  std::sort(out.begin(), out.end(), [](const TFound& a, const TFound& b) { return a.Relative < b.Relative; });
  return out;
}

std::string ReadTextFile(const TTableReader& r, const char* key, const std::string& relative, const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) r.Fail(key, Quoted(relative) + " cannot be read: " + std::strerror(errno));
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  if (const size_t bad = FirstNonUtf8(text); bad != std::string::npos)
    r.Fail(key, Quoted(relative) + " is not UTF-8 text (byte " + std::to_string(bad) + ")");
  if (text.find('\0') != std::string::npos) r.Fail(key, Quoted(relative) + " holds a zero byte: it is not a text");
  return text;
}

}  // namespace

std::string TManifest::Where(const std::string& key) const {
  auto it = Lines.find(key);
  return File.string() + (it != Lines.end() && it->second > 0 ? ":" + std::to_string(it->second) : "") + ": ";
}

bool MatchesPattern(const std::string& pattern, const std::string& path) {
  return MatchComponents(Components(pattern), 0, Components(path), 0);
}

std::string ReadPasswordFile(const fs::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) throw EBadInput(file.string() + ": the password file cannot be read: " + std::strerror(errno));
  std::string text;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < 4096;) text.append(buffer, n);
  std::fclose(f);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  text = text.substr(0, text.find_first_of("\r\n"));
  if (text.empty()) throw EBadInput(file.string() + ": the password file's first line is empty");
  return text;
}

std::string ReadPasswordVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value || !*value) throw EBadInput("the environment variable " + name + " that should hold the password is not set");
  return value;
}

double ToPackageDateTime(int year, int month, int day, int hour, int minute, int second) {
  // Days from the civil date (proleptic Gregorian), counted from 1970-01-01.
  const int y = year - (month <= 2);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days1970 = static_cast<int64_t>(era) * 146097 + doe - 719468;
  constexpr int64_t k1899To1970 = 25569;
  return static_cast<double>(days1970 + k1899To1970) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

std::string FormatPackageDateTime(double value) {
  if (!std::isfinite(value) || value < -693593 || value > 2958466) return "invalid (" + std::to_string(value) + ")";
  const int64_t seconds = static_cast<int64_t>(std::llround(value * 86400.0));
  int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // The civil date of a day count (from 1970-01-01), the inverse of the conversion above.
  const int64_t z = days - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(year), static_cast<int>(month),
                static_cast<int>(day), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

TManifest LoadManifest(const fs::path& file) {
  TManifest m;
  m.File = file;
  std::string content;
  {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) throw EBadInput(file.string() + ": cannot be read: " + std::strerror(errno));
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) content.append(buffer, n);
    const bool failed = std::ferror(f);
    const int error = errno;
    std::fclose(f);
    if (failed) throw EBadInput(file.string() + ": cannot be read: " + std::strerror(error));
  }
  toml::table root;
  try {
    root = toml::parse(content, file.string());
  } catch (const toml::parse_error& e) {
    throw EBadInput(file.string() + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
  }
  const fs::path base = file.parent_path();
  TKnownKeys known;

  std::string setupName = "Setup", productName = "Product";
  std::string licenseFile;
  {
    TTableReader r(SubTable(root, "package", m), "package", m, &known);
    r.Get("setup_name", setupName);
    r.Get("product_name", productName);
    r.Get("silent", m.Silent);
    r.Get("final_message", m.FinalMessage);
    std::string passwordFile, passwordEnv;
    r.Get("password", m.Password);
    r.Get("password_file", passwordFile);
    r.Get("password_env", passwordEnv);
    r.Get("codepage", m.CodePage);
    r.Get("version", m.DisplayVersion);
    r.Get("publisher", m.Publisher);
    r.Get("description", m.Description);
    r.Get("copyright", m.Copyright);
    r.Get("license_file", licenseFile);
    std::string icon;
    r.Get("icon", icon);
    if (!m.Password.empty() + !passwordFile.empty() + !passwordEnv.empty() > 1)
      r.Fail(m.Password.empty() ? "password_file" : "password", "excludes the other ways to give the password "
             "(password, password_file, password_env): give one");
    if (!passwordFile.empty()) {
      const fs::path path = r.ReadableFile("password_file", passwordFile);
      try {
        m.Password = ReadPasswordFile(path);
      } catch (const EBadInput&) {
        r.Fail("password_file", Quoted(passwordFile) + " holds no password on its first line");
      }
    }
    if (!passwordEnv.empty()) {
      const char* value = std::getenv(passwordEnv.c_str());
      if (!value || !*value) r.Fail("password_env", "names " + passwordEnv + ", an environment variable that is not set");
      m.Password = value;
    }
    if (m.Password.size() > kMaxPasswordLength)
      r.Fail(passwordFile.empty() && passwordEnv.empty() ? "password" : passwordFile.empty() ? "password_env" : "password_file",
             "is longer than 127 characters");
    if (!licenseFile.empty()) {
      const fs::path path = r.ReadableFile("license_file", licenseFile);
      licenseFile = ReadTextFile(r, "license_file", licenseFile, path);
      if (licenseFile.empty()) r.Fail("license_file", "names an empty file: leave the key out for no licence");
    }
    if (!icon.empty()) {
      m.IconFile = r.ReadableFile("icon", icon);
      std::ifstream in(*m.IconFile, std::ios::binary);
      try {
        m.Icon = pe::ReadIconFile(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
      } catch (const pe::EPeFormatError& e) {
        r.Fail("icon", Quoted(icon) + " is " + e.Message());
      }
    }
  }
  {
    TTableReader r(SubTable(root, "target", m), "target", m, &known);
    r.Get("ask_folder", m.AskFolder);
    r.Get("default_folder", m.DefaultFolder);
    r.Get("numbered_folder", m.NumberedFolder);
  }
  {
    TTableReader r(SubTable(root, "command", m), "command", m, &known);
    r.Get("path", m.Command);
    r.Get("params", m.CommandParams);
    r.Get("run", m.RunCommand);
    r.Get("wait", m.WaitForCommand);
  }
  {
    TTableReader r(SubTable(root, "uninstall", m), "uninstall", m, &known);
    r.Get("register", m.RegisterUninstall);
    r.Get("data_folder", m.UninstallDataFolder);
    r.Get("icon", m.UninstallIcon);
    r.Get("after_command", m.AfterUninstallCommand);
    r.Get("after_params", m.AfterUninstallParams);
    r.Get("previous_versions", m.PreviousVersions);
    r.Get("ship_uninstaller", m.ShipUninstaller);
  }
  {
    TTableReader r(SubTable(root, "plugins", m), "plugins", m, &known);
    std::string client, dialogs;
    r.Get("client_dll", client);
    r.Get("dialog_library", dialogs);
    if (!client.empty()) m.ClientDll = r.ReadableFile("client_dll", client);
    if (!dialogs.empty()) m.DialogLibrary = r.ReadableFile("dialog_library", dialogs);
  }
  int index = 0;
  for (const toml::table* t : TableArray(root, "folders", m)) {
    TTableReader r(t, "folders[" + std::to_string(index++) + "]", m);
    TManifestFolder f;
    r.Get("path", f.Path);
    r.Get("uninstall", f.Uninstall);
    if (f.Path.empty()) r.Fail("path", "is missing");
    if (const std::string problem = FolderProblem(f.Path); !problem.empty())
      r.Fail("path", Quoted(Escaped(f.Path)) + " " + problem);
    m.Folders.push_back(std::move(f));
  }
  index = 0;
  for (const toml::table* t : TableArray(root, "files", m)) {
    const std::string entry = "files[" + std::to_string(index++) + "]";
    TTableReader r(t, entry, m);
    TManifestFile f;
    f.Entry = entry;
    std::string source;
    std::vector<std::string> excludes;
    r.Get("source", source);
    r.Get("name", f.Name);
    r.Get("folder", f.Folder);
    r.Get("compress", f.Compress);
    r.Get("exclude", excludes);
    if (source.empty()) r.Fail("source", "is missing");
    if (f.Folder < -1 || f.Folder >= static_cast<int32_t>(m.Folders.size()))
      r.Fail("folder", "is not an index into [[folders]] (or -1)");
    // A name from the key itself, or taken from the source when the key is left out.
    const char* nameKey = f.Name.empty() ? "source" : "name";
    auto checkName = [&](const std::string& name) {
      if (const std::string problem = StoredNameProblem(name); !problem.empty())
        r.Fail(nameKey, "gives the name " + Quoted(Escaped(name)) + ", which " + problem);
    };
    std::error_code ec;
    const bool many = HasWildcard(source) || fs::is_directory(base / source, ec) || source.ends_with("/");
    if (!many) {
      if (!excludes.empty()) r.Fail("exclude", "applies to a folder or a pattern, but source names one file");
      f.Source = r.ReadableFile("source", source);
      if (f.Name.empty()) f.Name = fs::path(source).filename().string();
      checkName(f.Name);
      m.Files.push_back(std::move(f));
      continue;
    }
    // Name is the sub-folder of the target folder that receives the files.
    std::string into = f.Name;
    while (!into.empty() && into.back() == '\\') into.pop_back();
    if (!into.empty()) checkName(into);
    for (const TFound& found : ExpandSource(r, base, source, excludes)) {
      TManifestFile one = f;
      one.Source = found.Path;
      one.Name = found.Relative;
      std::replace(one.Name.begin(), one.Name.end(), '/', '\\');
      if (!into.empty()) one.Name = into + "\\" + one.Name;
      if (const std::string problem = StoredNameProblem(one.Name); !problem.empty())
        r.Fail("source", "gives the name " + Quoted(Escaped(one.Name)) + ", which " + problem);
      m.Files.push_back(std::move(one));
    }
  }

  m.Messages = DefaultMessageTexts();
  m.Messages[0] = setupName;
  m.Messages[1] = productName;
  {
    TTableReader r(SubTable(root, "messages", m), "messages", m, &known);
    for (int i = 0; i < kMessageCount; ++i) r.Get(std::to_string(i).c_str(), m.Messages[static_cast<size_t>(i)]);
    if (!licenseFile.empty()) {
      if (m.Lines.count("messages.20"))
        throw EBadInput(m.Where("messages.20") + "messages.20 and package.license_file both give the licence: keep one");
      m.Messages[kLicenseText] = licenseFile;
    }
  }
  for (std::string& text : m.Messages) text = StoredText(text);

  {
    TTableReader r(SubTable(root, "setup", m), "setup", m, &known);
    r.Get("setup_inf", m.SetupInf);
    r.Get("temp_folder", m.TempFolder);
    r.Get("delete_temp_folder", m.DeleteTempFolder);
    r.Get("require_admin", m.RequireAdmin);
    r.Get("ask_all_users", m.AskAllUsers);
    r.Get("component_folder", m.ComponentFolder);
    r.Get("delete_components", m.DeleteComponents);
    r.Get("keep_copy_path", m.KeepCopyPath);
    r.Get("keep_copy_key", m.KeepCopyKey);
    r.Get("aux_strings_1", m.AuxStrings1);
    r.Get("aux_strings_2", m.AuxStrings2);
    if (const toml::node* stamp = r.Raw("file_stamp")) {
      const auto* dt = stamp->as_date_time();
      const auto* d = stamp->as_date();
      if (dt && dt->get().offset) r.Fail("file_stamp", "is local time: write it without a time zone");
      if (dt) {
        const toml::date_time& v = dt->get();
        m.FileStamp = ToPackageDateTime(v.date.year, v.date.month, v.date.day, v.time.hour, v.time.minute, v.time.second);
      } else if (d) {
        m.FileStamp = ToPackageDateTime(d->get().year, d->get().month, d->get().day, 0, 0, 0);
      } else {
        r.Fail("file_stamp", "must be a date-time such as 2009-08-09T12:00:00");
      }
    }
    if (m.KeepCopyPath.empty() != m.KeepCopyKey.empty())
      r.Fail(m.KeepCopyPath.empty() ? "keep_copy_key" : "keep_copy_path", "needs the other of keep_copy_path and keep_copy_key");
    for (auto [key, folder] : {std::pair<const char*, int32_t>{"temp_folder", m.TempFolder}, {"component_folder", m.ComponentFolder}})
      if (folder < -1 || folder >= static_cast<int32_t>(m.Folders.size())) r.Fail(key, "is not an index into [[folders]] (or -1)");
    if (m.DeleteTempFolder && m.TempFolder < 0) r.Fail("delete_temp_folder", "needs setup.temp_folder");
    if (!m.SetupInf.empty() &&
        std::none_of(m.Files.begin(), m.Files.end(), [&](const TManifestFile& f) { return f.Name == m.SetupInf; }))
      r.Fail("setup_inf", "names no file of [[files]]: " + m.SetupInf);
  }
  {
    // Last, so that a key at the top can be told which table it belongs to.
    TTableReader top(&root, "", m, &known);
    for (const char* t : {"package", "target", "command", "setup", "uninstall", "plugins", "folders", "files", "messages"})
      top.Raw(t);
  }
  if (m.Files.size() > 0x7FFF) throw EBadInput(file.string() + ": more than 32767 files");
  if (m.Folders.size() > 32 && std::any_of(m.Folders.begin() + 32, m.Folders.end(), [](const auto& f) { return f.Uninstall; }))
    throw EBadInput(file.string() + ": only the first 32 folders can be recorded for uninstall");
  return m;
}

std::string UninstallerName() { return config::kUninstallerName; }

void AddUninstaller(TManifest& m, const fs::path& uninstaller) {
  if (!m.RegisterUninstall || !m.ShipUninstaller) return;
  std::error_code ec;
  if (!fs::is_regular_file(uninstaller, ec))
    throw EBadInput(m.Where("uninstall.register") + "the package registers an uninstaller, but " + uninstaller.string() +
                    " (the uninstaller to ship) is missing: build the win32 preset, name it with --uninstaller or "
                    "$SXPACK_UNINSTALLER, or set [uninstall] ship_uninstaller = false to ship your own");
  auto systemFolder = [&](int32_t index) { return index >= 0 && SameText(m.Folders[index].Path, kUninstallerFolder); };
  for (const TManifestFile& f : m.Files)
    if (systemFolder(f.Folder) && SameText(f.Name, UninstallerName()))
      throw EBadInput(m.Where(f.Entry) + f.Entry + " installs " + kUninstallerFolder + "\\" + UninstallerName() +
                      ", which sxpack adds itself: set [uninstall] ship_uninstaller = false to ship your own");
  // A folder recorded for uninstall would make every product's uninstall remove it; the
  // recording bit of a folder is that of its index modulo 32.
  auto recorded = [&](size_t index) {
    for (size_t i = index % 32; i < m.Folders.size(); i += 32)
      if (m.Folders[i].Uninstall) return true;
    return false;
  };
  int32_t folder = -1;
  for (size_t i = 0; i < m.Folders.size() && folder < 0; ++i)
    if (systemFolder(static_cast<int32_t>(i)) && !recorded(i)) folder = static_cast<int32_t>(i);
  if (folder < 0) {
    if (recorded(m.Folders.size()))
      throw EBadInput(m.Where("uninstall.register") + "no folder index is left for the uninstaller that is not recorded "
                      "for uninstall: add [[folders]] path = \"<SystemDir>\" without uninstall, or set [uninstall] "
                      "ship_uninstaller = false");
    folder = static_cast<int32_t>(m.Folders.size());
    m.Folders.push_back({kUninstallerFolder, false});
  }
  m.Files.push_back({uninstaller, UninstallerName(), folder, true, "the uninstaller"});
}

void CheckBuildSettings(const TManifest& m) {
  if (m.NumberedFolder && !HasOneIntegerConversion(m.Messages[kNumberedFolderText])) {
    const std::string& text = m.Messages[kNumberedFolderText];
    throw EBadInput(m.Where("target.numbered_folder") + "[target] numbered_folder needs [messages] \"21\" to hold "
                    "exactly one integer conversion such as \"Setup%d\", or the setup would look for a free name "
                    "forever; it is " + (text.empty() ? std::string("empty") : "\"" + text + "\""));
  }
  // The chosen folder is the one the user picks (never in an unattended run), the default
  // folder, or one that the client DLL's hook writes; without any of them it is the setup's
  // current directory, wherever that happens to be.
  const bool folderChosen = !m.DefaultFolder.empty() || (m.AskFolder && !m.Silent) || m.ClientDll.has_value();
  if (folderChosen) return;
  for (const TManifestFile& f : m.Files)
    if (f.Folder == -1)
      throw EBadInput(m.Where(f.Entry) + f.Entry + " (" + f.Name +
                      ") goes to the chosen target folder (folder = -1), but the package never chooses one" +
                      (m.AskFolder ? " ([target] ask_folder is ignored in a silent package)" : "") +
                      ": set its folder to a [[folders]] index, or set [target] default_folder" +
                      (m.Silent ? "" : " or ask_folder = true"));
}

}  // namespace sx::tools
