#include "tools/manifest.h"

#include <toml++/toml.h>

#include <set>

#include "rtl/format.h"
#include "rtl/string_list.h"
#include "sx_config.h"
#include "storage/message_table.h"
#include "storage/password_check.h"

namespace sx::tools {

namespace {

// Reads one table, refusing keys it does not know so that a misspelt key is not ignored.
class TTableReader {
 public:
  TTableReader(const toml::table* table, std::string where, const std::filesystem::path& file)
      : table_(table), where_(std::move(where)), file_(file) {}
  ~TTableReader() noexcept(false) {
    if (!table_ || std::uncaught_exceptions()) return;
    for (const auto& [key, value] : *table_)
      if (!used_.count(std::string(key.str()))) Fail(std::string(key.str()), "unknown key");
  }

  template <typename T>
  void Get(const char* key, T& out) {
    used_.insert(key);
    if (!table_) return;
    const toml::node* node = table_->get(key);
    if (!node) return;
    if constexpr (std::is_same_v<T, bool>) {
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
    return table_ ? table_->get(key) : nullptr;
  }

  [[noreturn]] void Fail(const std::string& key, const std::string& what) const {
    throw EBadInput(file_.string() + ": " + where_ + (where_.empty() ? "" : ".") + key + " " + what);
  }

 private:
  const toml::table* table_;
  std::string where_;
  const std::filesystem::path& file_;
  std::set<std::string> used_;
};

const toml::table* SubTable(const toml::table& root, const char* name, const std::filesystem::path& file) {
  const toml::node* node = root.get(name);
  if (!node) return nullptr;
  if (!node->is_table()) throw EBadInput(file.string() + ": [" + name + "] must be a table");
  return node->as_table();
}

std::vector<const toml::table*> TableArray(const toml::table& root, const char* name, const std::filesystem::path& file) {
  std::vector<const toml::table*> out;
  const toml::node* node = root.get(name);
  if (!node) return out;
  const toml::array* array = node->as_array();
  if (!array) throw EBadInput(file.string() + ": " + name + " must be written [[" + name + "]]");
  for (const toml::node& item : *array) {
    if (!item.is_table()) throw EBadInput(file.string() + ": " + name + " must be written [[" + name + "]]");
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

}  // namespace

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

TManifest LoadManifest(const std::filesystem::path& file) {
  toml::table root;
  try {
    root = toml::parse_file(file.string());
  } catch (const toml::parse_error& e) {
    throw EBadInput(file.string() + ":" + std::to_string(e.source().begin.line) + ": " +
                    std::string(e.description()));
  }
  TManifest m;
  m.File = file;
  const std::filesystem::path base = file.parent_path();
  {
    TTableReader top(&root, "", file);
    for (const char* t : {"package", "target", "command", "setup", "uninstall", "plugins", "folders", "files", "messages"})
      top.Raw(t);
  }

  std::string setupName = "Setup", productName = "Product";
  {
    TTableReader r(SubTable(root, "package", file), "package", file);
    r.Get("setup_name", setupName);
    r.Get("product_name", productName);
    r.Get("silent", m.Silent);
    r.Get("final_message", m.FinalMessage);
    r.Get("password", m.Password);
    r.Get("codepage", m.CodePage);
    r.Get("version", m.DisplayVersion);
    r.Get("publisher", m.Publisher);
    if (m.Password.size() > kMaxPasswordLength) r.Fail("password", "is longer than 127 characters");
  }
  {
    TTableReader r(SubTable(root, "target", file), "target", file);
    r.Get("ask_folder", m.AskFolder);
    r.Get("default_folder", m.DefaultFolder);
    r.Get("numbered_folder", m.NumberedFolder);
  }
  {
    TTableReader r(SubTable(root, "command", file), "command", file);
    r.Get("path", m.Command);
    r.Get("params", m.CommandParams);
    r.Get("run", m.RunCommand);
    r.Get("wait", m.WaitForCommand);
  }
  {
    TTableReader r(SubTable(root, "setup", file), "setup", file);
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
      r.Fail("keep_copy_path", "and keep_copy_key go together");
  }
  {
    TTableReader r(SubTable(root, "uninstall", file), "uninstall", file);
    r.Get("register", m.RegisterUninstall);
    r.Get("data_folder", m.UninstallDataFolder);
    r.Get("icon", m.UninstallIcon);
    r.Get("after_command", m.AfterUninstallCommand);
    r.Get("after_params", m.AfterUninstallParams);
    r.Get("previous_versions", m.PreviousVersions);
    r.Get("ship_uninstaller", m.ShipUninstaller);
  }
  {
    TTableReader r(SubTable(root, "plugins", file), "plugins", file);
    std::string client, dialogs;
    r.Get("client_dll", client);
    r.Get("dialog_library", dialogs);
    if (!client.empty()) m.ClientDll = base / client;
    if (!dialogs.empty()) m.DialogLibrary = base / dialogs;
  }
  int index = 0;
  for (const toml::table* t : TableArray(root, "folders", file)) {
    TTableReader r(t, "folders[" + std::to_string(index++) + "]", file);
    TManifestFolder f;
    r.Get("path", f.Path);
    r.Get("uninstall", f.Uninstall);
    if (f.Path.empty()) r.Fail("path", "is missing");
    m.Folders.push_back(std::move(f));
  }
  index = 0;
  for (const toml::table* t : TableArray(root, "files", file)) {
    TTableReader r(t, "files[" + std::to_string(index++) + "]", file);
    TManifestFile f;
    std::string source;
    r.Get("source", source);
    r.Get("name", f.Name);
    r.Get("folder", f.Folder);
    r.Get("compress", f.Compress);
    if (source.empty()) r.Fail("source", "is missing");
    f.Source = base / source;
    if (f.Name.empty()) f.Name = std::filesystem::path(source).filename().string();
    if (f.Folder < -1 || f.Folder >= static_cast<int32_t>(m.Folders.size()))
      r.Fail("folder", "is not an index into [[folders]] (or -1)");
    if (f.Name.find('/') != std::string::npos || f.Name.find(':') != std::string::npos || f.Name.front() == '\\')
      r.Fail("name", "must be a relative name with backslashes: " + f.Name);
    for (size_t at = 0; (at = f.Name.find("..", at)) != std::string::npos; at += 2)
      if ((at == 0 || f.Name[at - 1] == '\\') && (at + 2 == f.Name.size() || f.Name[at + 2] == '\\'))
        r.Fail("name", "must not climb out of its folder: " + f.Name);
    m.Files.push_back(std::move(f));
  }

  m.Messages = DefaultMessageTexts();
  m.Messages[0] = setupName;
  m.Messages[1] = productName;
  {
    TTableReader r(SubTable(root, "messages", file), "messages", file);
    for (int i = 0; i < kMessageCount; ++i) r.Get(std::to_string(i).c_str(), m.Messages[static_cast<size_t>(i)]);
  }
  for (std::string& text : m.Messages) text = StoredText(text);

  auto checkFolder = [&](int32_t folder, const char* key) {
    if (folder < -1 || folder >= static_cast<int32_t>(m.Folders.size()))
      throw EBadInput(file.string() + ": setup." + key + " is not an index into [[folders]] (or -1)");
  };
  checkFolder(m.TempFolder, "temp_folder");
  checkFolder(m.ComponentFolder, "component_folder");
  if (m.DeleteTempFolder && m.TempFolder < 0)
    throw EBadInput(file.string() + ": setup.delete_temp_folder needs setup.temp_folder");
  if (!m.SetupInf.empty()) {
    bool found = false;
    for (const TManifestFile& f : m.Files) found = found || f.Name == m.SetupInf;
    if (!found) throw EBadInput(file.string() + ": setup.setup_inf names no file of [[files]]: " + m.SetupInf);
  }
  if (m.Files.size() > 0x7FFF) throw EBadInput(file.string() + ": more than 32767 files");
  if (m.Folders.size() > 32 && std::any_of(m.Folders.begin() + 32, m.Folders.end(), [](const auto& f) { return f.Uninstall; }))
    throw EBadInput(file.string() + ": only the first 32 folders can be recorded for uninstall");
  return m;
}

std::string UninstallerName() { return config::kUninstallerName; }

void AddUninstaller(TManifest& m, const std::filesystem::path& uninstaller) {
  if (!m.RegisterUninstall || !m.ShipUninstaller) return;
  const std::string where = m.File.string() + ": ";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(uninstaller, ec))
    throw EBadInput(where + "the package registers an uninstaller, but " + uninstaller.string() +
                    " (the uninstaller to ship) is missing: build the win32 preset, name it with --uninstaller or "
                    "$SXPACK_UNINSTALLER, or set [uninstall] ship_uninstaller = false to ship your own");
  auto systemFolder = [&](int32_t index) { return index >= 0 && SameText(m.Folders[index].Path, kUninstallerFolder); };
  for (size_t i = 0; i < m.Files.size(); ++i)
    if (systemFolder(m.Files[i].Folder) && SameText(m.Files[i].Name, UninstallerName()))
      throw EBadInput(where + "files[" + std::to_string(i) + "] installs " + kUninstallerFolder + "\\" +
                      UninstallerName() + ", which sxpack adds itself: set [uninstall] ship_uninstaller = false "
                      "to ship your own");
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
      throw EBadInput(where + "no folder index is left for the uninstaller that is not recorded for uninstall: add "
                      "[[folders]] path = \"<SystemDir>\" without uninstall, or set [uninstall] ship_uninstaller = false");
    folder = static_cast<int32_t>(m.Folders.size());
    m.Folders.push_back({kUninstallerFolder, false});
  }
  m.Files.push_back({uninstaller, UninstallerName(), folder, true});
}

void CheckBuildSettings(const TManifest& m) {
  const std::string where = m.File.string() + ": ";
  if (m.NumberedFolder && !HasOneIntegerConversion(m.Messages[kNumberedFolderText])) {
    const std::string& text = m.Messages[kNumberedFolderText];
    throw EBadInput(where + "[target] numbered_folder needs [messages] \"21\" to hold exactly one integer "
                    "conversion such as \"Setup%d\", or the setup would look for a free name forever; it is " +
                    (text.empty() ? std::string("empty") : "\"" + text + "\""));
  }
  // The chosen folder is the one the user picks (never in an unattended run), the default
  // folder, or one that the client DLL's hook writes; without any of them it is the setup's
  // current directory, wherever that happens to be.
  const bool folderChosen = !m.DefaultFolder.empty() || (m.AskFolder && !m.Silent) || m.ClientDll.has_value();
  if (folderChosen) return;
  for (size_t i = 0; i < m.Files.size(); ++i)
    if (m.Files[i].Folder == -1)
      throw EBadInput(where + "files[" + std::to_string(i) + "] (" + m.Files[i].Name +
                      ") goes to the chosen target folder (folder = -1), but the package never chooses one" +
                      (m.AskFolder ? " ([target] ask_folder is ignored in a silent package)" : "") +
                      ": set its folder to a [[folders]] index, or set [target] default_folder" +
                      (m.Silent ? "" : " or ask_folder = true"));
}

}  // namespace sx::tools
