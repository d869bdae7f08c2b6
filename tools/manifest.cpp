#include "tools/manifest.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>

#include "common/shown_text.h"
#include "common/text_helpers.h"
#include "rtl/format.h"
#include "rtl/string_list.h"
#include "storage/message_table.h"
#include "storage/password_check.h"
#include "storage/sx_header.h"
#include "sx_config.h"
#include "system/setup_inf_names.h"
#include "tools/manifest_table.h"
#include "tools/package_checks.h"
#include "tools/source_files.h"
#include "tools/stored_name.h"
#include "tools/translations.h"

namespace sx::tools {

namespace fs = std::filesystem;

namespace {

// Index of the licence text.
constexpr size_t kLicenseText = 20;

// Real line breaks in a text become the two-character sequence the package uses.
std::string StoredText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops the CR of a CRLF pair, so that the LF after it yields a single sequence. A lone CR
    // still counts as a break: "a\r\nb" and "a\rb" both end up as a, backslash, n, b.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r')
      out += "\\n";
    else
      out += text[i];
  }
  return out;
}

}  // namespace

bool IsProductCode(std::string_view text) {
  // {8-4-4-4-12}: hexadecimal digits, the dashes where a GUID has them.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string TManifest::Where(const std::string& key) const {
  auto it = Lines.find(key);
  return File.string() + (it != Lines.end() && it->second > 0 ? ":" + std::to_string(it->second) : "") + ": ";
}

std::string ReadPasswordFile(const fs::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) throw EBadInput(file.string() + ": the password file cannot be read: " + std::strerror(errno));
  std::string text;
  char buffer[512];
  // Reading stops once 4096 bytes are held, so a huge file named by mistake is not loaded whole.
  // Only the first line matters.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < 4096;) text.append(buffer, n);
  std::fclose(f);
  // A UTF-8 byte order mark would otherwise become the first three bytes of the password.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  // Cutting at either CR or LF handles both line endings. Without a line end, find_first_of gives
  // npos and substr keeps the whole text.
  text = text.substr(0, text.find_first_of("\r\n"));
  // Tested after the mark and the line end are gone, so a file that holds only a mark, or that
  // starts with a blank line, is refused too.
  if (text.empty()) throw EBadInput(file.string() + ": the password file's first line is empty");
  return text;
}

std::string ReadPasswordVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // A variable set to the empty string is treated like one that is not set, so the result is never
  // an empty password.
  if (!value || !*value)
    throw EBadInput("the environment variable " + name + " that should hold the password is not set");
  return value;
}

// Counts whole days with years that start in March, which puts the leap day at the end of a year,
// then adds the time as a fraction. No time zone is applied. For 2009-08-09 12:00:00, era is 5,
// yoe 9, doy 161 and doe 3448, so days1970 is 14465 and the result 40034.5.
double ToPackageDateTime(int year, int month, int day, int hour, int minute, int second) {
  // Days from the civil date (proleptic Gregorian), counted from 1970-01-01.
  const int y = year - (month <= 2);
  // Integer division truncates toward zero; taking 399 off first makes it round down for negative
  // years, so yoe stays within 0 to 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // March becomes month 0 and January month 10. The 153 / 5 step yields the days before each
  // month: 0 for March, 153 for August, 306 for January.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days1970 = static_cast<int64_t>(era) * 146097 + doe - 719468;
  constexpr int64_t k1899To1970 = 25569;
  return static_cast<double>(days1970 + k1899To1970) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

namespace {

// From 0001-01-01 to 9999-12-31: the date-times that have a calendar date.
bool HasCalendarDate(double value) { return std::isfinite(value) && value >= -693593 && value <= 2958466; }

}  // namespace

std::optional<int64_t> PackageDateTimeToUnix(double value) {
  // Must come before the rounding: llround has no usable result for NaN, infinity or values beyond
  // the range of its type.
  if (!HasCalendarDate(value)) return std::nullopt;
  // The wall-clock reading as if it were UTC, then the local reading of it made real.
  const auto wall = static_cast<time_t>(std::llround((value - 25569) * 86400.0));
  std::tm parts{};
  if (!::gmtime_r(&wall, &parts)) return std::nullopt;
  // Lets mktime decide whether daylight saving time applies on that date. The 0 left by gmtime_r
  // would claim standard time and shift summer readings by the saving.
  parts.tm_isdst = -1;
  const time_t real = std::mktime(&parts);
  if (real == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(real);
}

// Rounds to whole seconds before splitting into day and time, so a fraction just under midnight
// carries into the next day instead of printing 24:00:00. The value 40034.5 gives
// 2009-08-09T12:00:00.
std::string FormatPackageDateTime(double value) {
  if (!HasCalendarDate(value)) return "invalid (" + std::to_string(value) + ")";
  const int64_t seconds = static_cast<int64_t>(std::llround(value * 86400.0));
  int64_t days = seconds / 86400, rest = seconds % 86400;
  // Division truncates toward zero, so a time before 1899-12-30 leaves a negative remainder. For
  // -0.25, days is 0 and rest is -21600; the correction gives day -1 and 64800 seconds, which
  // prints as 1899-12-29T18:00:00.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // The civil date of a day count (from 1970-01-01), the inverse of the conversion above.
  const int64_t z = days - 25569 + 719468;
  // Taking 146096 off first rounds negative day counts down, so doe always lies within the 146097
  // days of one 400-year cycle.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Removes the leap days passed so far before dividing by 365; otherwise they would push the last
  // days of a year into the next one. For doe 3448 this is 3446 / 365 = 9.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // Months are still counted from March here: mp 5 is August, and mp 10 and 11 are January and
  // February.
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a March-based year, so their calendar year is one higher.
  const int64_t year = yoe + era * 400 + (month <= 2);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(year), static_cast<int>(month),
                static_cast<int>(day), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return text;
}

namespace {

std::string ReadManifestText(const fs::path& file) {
  std::string content;
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) throw EBadInput(file.string() + ": cannot be read: " + std::strerror(errno));
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) content.append(buffer, n);
  // A read error ends the loop just as the end of the file does. Without this test a manifest read
  // only in part would go on to the parser.
  const bool failed = std::ferror(f);
  // Saved before fclose, which may overwrite errno.
  const int error = errno;
  std::fclose(f);
  if (failed) throw EBadInput(file.string() + ": cannot be read: " + std::strerror(error));
  return content;
}

// What [package] gives beyond the manifest's own fields: texts that go into the message table.
struct TPackageTexts {
  // These start values go into texts 0 and 1 by way of ReadMessages.
  std::string SetupName = "Setup", ProductName = "Product";
  // Empty means that no licence file was given; ReadMessages then leaves the licence text as it
  // found it.
  std::string License;
};

TPackageTexts ReadPackage(const toml::table& root, TManifest& m, TKnownKeys& known) {
  TPackageTexts texts;
  TTableReader r(SubTable(root, "package", m), "package", m, &known);
  r.Get("setup_name", texts.SetupName);
  r.Get("product_name", texts.ProductName);
  r.Get("silent", m.Silent);
  r.Get("final_message", m.FinalMessage);
  r.Get("strict", m.Strict);
  std::string passwordFile, passwordEnv, licenseFile, icon, architecture = "x86";
  r.Get("architecture", architecture);
  if (architecture != "x86" && architecture != "x64")
    r.Fail("architecture",
           "is \"x86\" (a 32-bit product, the default) or \"x64\" (a 64-bit product), not " + Quoted(architecture));
  m.Win64 = architecture == "x64";
  std::string compression = "file";
  r.Get("compression", compression);
  if (compression != "file" && compression != "solid")
    r.Fail("compression",
           "is \"file\" (each file a zlib stream of its own, the default) or \"solid\" (the files as LZMA "
           "streams of blocks of several files), not " +
               Quoted(compression));
  m.Solid = compression == "solid";
  std::string order = "table";
  r.Get("solid_order", order);
  if (order != "table" && order != "type")
    r.Fail("solid_order",
           "is \"table\" (blocks hold the files in table order, the default) or \"type\" (the table sorted by "
           "extension, then name, so that files alike share a block), not " +
               Quoted(order));
  if (order == "type" && !m.Solid) r.Fail("solid_order", "is for a package with compression = \"solid\"");
  m.SortByType = order == "type";
  if (r.Raw("threads")) {
    int threads = 0;
    r.Get("threads", threads);
    if (threads < 0 || threads > 4096)
      r.Fail("threads", "is the number of threads that compress the files, 1 to 4096 (0: one per CPU)");
    m.Threads = static_cast<unsigned>(threads);
  }
  r.Get("password", m.Password);
  r.Get("password_file", passwordFile);
  r.Get("password_env", passwordEnv);
  r.Get("codepage", m.CodePage);
  r.Get("version", m.DisplayVersion);
  r.Get("publisher", m.Publisher);
  r.Get("url", m.Url);
  r.Get("help_url", m.HelpUrl);
  r.Get("contact", m.Contact);
  r.Get("comments", m.Comments);
  r.Get("product_code", m.ProductCode);
  if (!m.ProductCode.empty() && !IsProductCode(m.ProductCode))
    r.Fail("product_code", Quoted(m.ProductCode) +
                               " is not a GUID in braces, such as {0F3A6C2E-5B1D-4E8A-9C47-2D6B8E1F0A93}: it is "
                               "the registration's key");
  r.Get("description", m.Description);
  r.Get("copyright", m.Copyright);
  r.Get("license_file", licenseFile);
  r.Get("icon", icon);
  m.Languages = {"en"};
  r.Get("languages", m.Languages);
  if (m.Languages.empty()) r.Fail("languages", "names no language: give at least one, such as [\"en\"]");
  m.LanguageIds.clear();
  for (std::string& tag : m.Languages) {
    const std::string given = tag;
    const uint16_t id = KnownLanguage(tag);
    if (id == 0) r.Fail("languages", "names " + Quoted(given) + ", which is none of " + KnownLanguageList());
    if (std::find(m.LanguageIds.begin(), m.LanguageIds.end(), id) != m.LanguageIds.end())
      r.Fail("languages", "names " + Quoted(given) + " twice");
    m.LanguageIds.push_back(id);
  }
  if (!m.Password.empty() + !passwordFile.empty() + !passwordEnv.empty() > 1)
    r.Fail(m.Password.empty() ? "password_file" : "password",
           "excludes the other ways to give the password "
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
    r.Fail(passwordFile.empty() && passwordEnv.empty() ? "password"
           : passwordFile.empty()                      ? "password_env"
                                                       : "password_file",
           "is longer than 127 characters");
  if (!licenseFile.empty()) {
    const fs::path path = r.ReadableFile("license_file", licenseFile);
    texts.License = ReadTextFile(r, "license_file", licenseFile, path);
    if (texts.License.empty()) r.Fail("license_file", "names an empty file: leave the key out for no licence");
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
  return texts;
}

// A numbered folder also depends on message text 21, which is not read yet. CheckBuildSettings
// makes that check.
void ReadTarget(const toml::table& root, TManifest& m, TKnownKeys& known) {
  TTableReader r(SubTable(root, "target", m), "target", m, &known);
  r.Get("ask_folder", m.AskFolder);
  r.Get("default_folder", m.DefaultFolder);
  r.Get("numbered_folder", m.NumberedFolder);
}

void ReadCommand(const toml::table& root, TManifest& m, TKnownKeys& known) {
  TTableReader r(SubTable(root, "command", m), "command", m, &known);
  r.Get("path", m.Command);
  r.Get("params", m.CommandParams);
  r.Get("run", m.RunCommand);
  r.Get("wait", m.WaitForCommand);
}

void ReadUninstall(const toml::table& root, TManifest& m, TKnownKeys& known) {
  TTableReader r(SubTable(root, "uninstall", m), "uninstall", m, &known);
  r.Get("register", m.RegisterUninstall);
  r.Get("data_folder", m.UninstallDataFolder);
  r.Get("icon", m.UninstallIcon);
  r.Get("after_command", m.AfterUninstallCommand);
  r.Get("after_params", m.AfterUninstallParams);
  r.Get("previous_versions", m.PreviousVersions);
  r.Get("ship_uninstaller", m.ShipUninstaller);
}

void ReadPlugins(const toml::table& root, TManifest& m, TKnownKeys& known) {
  TTableReader r(SubTable(root, "plugins", m), "plugins", m, &known);
  std::string client, dialogs;
  r.Get("client_dll", client);
  r.Get("dialog_library", dialogs);
  // Left unset for an empty path. CheckBuildSettings takes a set ClientDll as a possible source of
  // the target folder.
  if (!client.empty()) m.ClientDll = r.ReadableFile("client_dll", client);
  if (!dialogs.empty()) m.DialogLibrary = r.ReadableFile("dialog_library", dialogs);
}

void ReadFolders(const toml::table& root, TManifest& m) {
  int index = 0;
  for (const toml::table* t : TableArray(root, "folders", m)) {
    TTableReader r(t, "folders[" + std::to_string(index++) + "]", m);
    TManifestFolder f;
    r.Get("path", f.Path);
    r.Get("uninstall", f.Uninstall);
    if (f.Path.empty()) r.Fail("path", "is missing");
    // A folder's position in this list is the index that files and [setup] refer to, so entries
    // must keep the manifest's order and none may be skipped.
    m.Folders.push_back(std::move(f));
  }
}

// One [[files]] entry: a file, or the files of a folder or a pattern.
void ReadFileEntry(TTableReader& r, const std::string& entry, TManifest& m) {
  const fs::path base = m.File.parent_path();
  TManifestFile f;
  f.Entry = entry;
  std::string source;
  std::vector<std::string> excludes;
  r.Get("source", source);
  r.Get("name", f.Name);
  r.Get("folder", f.Folder);
  r.Get("compress", f.Compress);
  r.Get("shared", f.Shared);
  r.Get("exclude", excludes);
  if (source.empty()) r.Fail("source", "is missing");
  std::error_code ec;
  const bool many = HasWildcard(source) || fs::is_directory(base / source, ec) || source.ends_with("/");
  if (!many) {
    if (!excludes.empty()) r.Fail("exclude", "applies to a folder or a pattern, but source names one file");
    f.Source = r.ReadableFile("source", source);
    if (f.Name.empty()) f.Name = fs::path(source).filename().string();
    m.Files.push_back(std::move(f));
    return;
  }
  // Name is the sub-folder of the target folder that receives the files.
  std::string into = f.Name;
  while (!into.empty() && into.back() == '\\') into.pop_back();
  for (const TFound& found : ExpandSource(r, base, source, excludes)) {
    TManifestFile one = f;
    one.Source = found.Path;
    one.Name = found.Relative;
    std::replace(one.Name.begin(), one.Name.end(), '/', '\\');
    if (!into.empty()) one.Name = into + "\\" + one.Name;
    m.Files.push_back(std::move(one));
  }
}

void ReadFiles(const toml::table& root, TManifest& m) {
  int index = 0;
  for (const toml::table* t : TableArray(root, "files", m)) {
    // Counts from 0 in manifest order, which matches the keys in Lines, such as "files[3].source".
    const std::string entry = "files[" + std::to_string(index++) + "]";
    TTableReader r(t, entry, m);
    ReadFileEntry(r, entry, m);
  }
}

// The indices that a manifest may give a text of: the first 24 and those of sxpack's defaults.
bool IsMessageIndex(int index) { return index < kMessageTextCount || EnglishTexts().Texts.count(index) > 0; }

// The texts of [messages] (or [messages.TAG], Where) into Texts. A text of an index that has a
// default keeps that default's conversions: the setup shows its default instead of one that
// would be filled with other arguments. The product's name and the numbered folder are the
// same in every language.
void ReadMessageTexts(TTableReader& r, const std::string& where, bool first, std::vector<std::string>& texts) {
  for (int i = 0; i < kShownTextEnd; ++i) {
    if (!IsMessageIndex(i) || (!first && (i == 1 || i == 21))) continue;
    const std::string key = std::to_string(i);
    if (!r.Raw(key.c_str())) continue;
    r.Get(key.c_str(), texts[static_cast<size_t>(i)]);
    const auto english = EnglishTexts().Texts.find(i);
    if (i >= kMessageTextCount && english != EnglishTexts().Texts.end() &&
        ConversionsOf(texts[static_cast<size_t>(i)]) != ConversionsOf(english->second))
      r.Fail(key, "must fill the same conversions as its default text \"" + english->second + "\" (in " + where + ")");
  }
}

void ReadMessages(const toml::table& root, const TPackageTexts& texts, TManifest& m, TKnownKeys& known) {
  // The first language's defaults: its translation where sxpack has one, else English.
  auto defaults = [&texts](const std::string& tag, const std::vector<std::string>* first) {
    std::vector<std::string> out(kShownTextEnd);
    const TTranslation* own = FindTranslation(tag);
    for (int i = 0; i < kShownTextEnd; ++i) {
      const auto i_own = own ? own->Texts.find(i) : std::map<int, std::string>::const_iterator();
      const auto english = EnglishTexts().Texts.find(i);
      if (own && i_own != own->Texts.end())
        out[static_cast<size_t>(i)] = i_own->second;
      else if (first)
        out[static_cast<size_t>(i)] = (*first)[static_cast<size_t>(i)];
      else if (english != EnglishTexts().Texts.end())
        out[static_cast<size_t>(i)] = english->second;
    }
    if (!first) {
      out[0] = texts.SetupName;
      out[1] = texts.ProductName;
      out[kLicenseText] = texts.License;
    }
    return out;
  };
  m.Messages = defaults(m.Languages[0], nullptr);
  m.LanguageMessages.clear();
  {
    TTableReader r(SubTable(root, "messages", m), "messages", m, &known);
    ReadMessageTexts(r, "messages", true, m.Messages);
    if (!texts.License.empty() && m.Lines.count("messages.20"))
      throw EBadInput(m.Where("messages.20") + "messages.20 and package.license_file both give the licence: keep one");
    for (size_t k = 1; k < m.Languages.size(); ++k) {
      std::vector<std::string> own = defaults(m.Languages[k], &m.Messages);
      const std::string where = "messages." + m.Languages[k];
      if (const toml::node* node = r.Raw(m.Languages[k].c_str())) {
        if (!node->is_table()) r.Fail(m.Languages[k], "must be a table of texts by index");
        TTableReader each(node->as_table(), where, m);
        ReadMessageTexts(each, where, false, own);
      }
      m.LanguageMessages.push_back(std::move(own));
    }
  }
  for (std::string& text : m.Messages) text = StoredText(text);
  for (auto& language : m.LanguageMessages)
    for (std::string& text : language) text = StoredText(text);
}

void ReadSetup(const toml::table& root, TManifest& m, TKnownKeys& known) {
  TTableReader r(SubTable(root, "setup", m), "setup", m, &known);
  r.Get("setup_inf", m.SetupInf);
  r.Get("temp_folder", m.TempFolder);
  r.Get("delete_temp_folder", m.DeleteTempFolder);
  r.Get("require_admin", m.RequireAdmin);
  r.Get("allow_system", m.AllowSystem);
  r.Get("allow_downgrade", m.AllowDowngrade);
  r.Get("ask_all_users", m.AskAllUsers);
  r.Get("component_folder", m.ComponentFolder);
  r.Get("delete_components", m.DeleteComponents);
  r.Get("keep_copy_path", m.KeepCopyPath);
  r.Get("keep_copy_key", m.KeepCopyKey);
  r.Get("aux_strings_1", m.AuxStrings1);
  r.Get("aux_strings_2", m.AuxStrings2);
  // The setup takes a leading string of the format's own form for one of its records.
  for (const std::string& text : m.AuxStrings1)
    for (const char* marker : {kTextsMarker, kHeadCheckMarker, kSharedMarker, kRegistrationMarker, kAllowSystemRecord,
                               kProductCodeMarker, kAllowDowngradeRecord, kTaskMarker})
      if (text.compare(0, std::strlen(marker), marker) == 0)
        r.Fail("aux_strings_1", Quoted(text) + " begins as a record of the package format does (" + marker +
                                    "): the setup would take it for one");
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
}

void ReadTasks(const toml::table& root, TManifest& m, TKnownKeys& known) {
  const toml::table* tasks = SubTable(root, "tasks", m);
  if (!tasks) return;
  TTableReader r(tasks, "tasks", m, &known);
  for (const auto& [key, node] : *tasks) {
    TManifestTask task;
    task.Name = std::string(key.str());
    const toml::node* value = r.Raw(task.Name.c_str());
    if (const std::string problem = TaskNameProblem(task.Name); !problem.empty()) r.Fail(task.Name, problem);
    if (value->is_table()) {
      TTableReader t(value->as_table(), r.Name(task.Name), m);
      t.Get("text", task.Text);
      t.Get("default", task.On);
      if (task.Text.empty()) t.Fail("text", "is needed: what the user is asked to choose");
    } else if (value->is_string()) {
      task.Text = value->as_string()->get();
      if (task.Text.empty()) r.Fail(task.Name, "is empty: give what the user is asked to choose");
    } else {
      r.Fail(task.Name, "must be a text, or a table with text and default");
    }
    task.Text = StoredText(task.Text);
    m.Tasks.push_back(std::move(task));
  }
  // The table keeps its keys sorted; the user is asked in the manifest's order.
  std::stable_sort(m.Tasks.begin(), m.Tasks.end(), [&](const TManifestTask& a, const TManifestTask& b) {
    return m.Lines["tasks." + a.Name] < m.Lines["tasks." + b.Name];
  });
}

// Last, so that a key at the top can be told which table it belongs to.
void CheckTopLevel(const toml::table& root, TManifest& m, TKnownKeys& known) {
  TTableReader top(&root, "", m, &known);
  for (const char* t : {"package", "target", "command", "setup", "uninstall", "plugins", "folders", "files", "messages",
                        "tasks", "winget", "sign"})
    top.Raw(t);
}

// A key's fault found after every table was read: named with the key's line as read.
[[noreturn]] void Fail(const TManifest& m, const std::string& key, const std::string& what) {
  throw EBadInput(m.Where(key) + key + " " + what);
}

bool IsFolderIndex(const TManifest& m, int32_t index) {
  // The size is cast to a signed type because an unsigned comparison would turn -1 into a huge
  // number and refuse it. With no folders, -1 is the only index that passes.
  return index >= -1 && index < static_cast<int32_t>(m.Folders.size());
}

// What the tables say together: indices that must name a folder or a file, settings that need
// each other, names that must be safe, and the format's limits.
void ValidateManifest(const TManifest& m) {
  // A registered product's name is its key in the list of installed programs and its data file's.
  if (m.RegisterUninstall)
    if (const std::string fault = ProductNameFault(m.Messages[1]); !fault.empty())
      Fail(m, m.Lines.count("messages.1") ? "messages.1" : "package.product_name",
           Quoted(Escaped(m.Messages[1])) + " " + fault + ": a product that registers an uninstaller is named by it");
  for (size_t i = 0; i < m.Folders.size(); ++i)
    if (const std::string problem = FolderProblem(m.Folders[i].Path); !problem.empty())
      Fail(m, "folders[" + std::to_string(i) + "].path", Quoted(Escaped(m.Folders[i].Path)) + " " + problem);
  // The key that gave a file its name: name itself, else the source it was taken from.
  auto nameKey = [&](const TManifestFile& f) {
    return f.Entry + (m.Lines.count(f.Entry + ".name") ? ".name" : ".source");
  };
  for (const TManifestFile& f : m.Files) {
    if (!IsFolderIndex(m, f.Folder)) Fail(m, f.Entry + ".folder", "is not an index into [[folders]] (or -1)");
    if (const std::string problem = StoredNameProblem(f.Name); !problem.empty())
      Fail(m, nameKey(f), "gives the name " + Quoted(Escaped(f.Name)) + ", which " + problem);
  }
  // Two files that Windows takes for one: the later would overwrite the earlier on the target.
  std::map<std::string, const TManifestFile*> places;
  for (const TManifestFile& f : m.Files) {
    const std::string folder = f.Folder < 0 ? std::string("*") : WindowsNameKey(m.Folders[f.Folder].Path);
    const auto [at, added] = places.emplace(folder + '\n' + WindowsNameKey(f.Name), &f);
    if (!added)
      Fail(m, nameKey(f),
           "gives the name " + Quoted(Escaped(f.Name)) + ", the file that " + at->second->Entry + " installs (" +
               Quoted(Escaped(at->second->Name)) +
               "): Windows does not tell names apart by case or by dots and spaces at their end");
  }
  for (auto [key, folder] : {std::pair<const char*, int32_t>{"setup.temp_folder", m.TempFolder},
                             {"setup.component_folder", m.ComponentFolder}})
    if (!IsFolderIndex(m, folder)) Fail(m, key, "is not an index into [[folders]] (or -1)");
  if (m.DeleteTempFolder && m.TempFolder < 0) Fail(m, "setup.delete_temp_folder", "needs setup.temp_folder");
  if (m.KeepCopyPath.empty() != m.KeepCopyKey.empty())
    Fail(m, m.KeepCopyPath.empty() ? "setup.keep_copy_key" : "setup.keep_copy_path",
         "needs the other of keep_copy_path and keep_copy_key");
  if (!m.SetupInf.empty() &&
      std::none_of(m.Files.begin(), m.Files.end(), [&](const TManifestFile& f) { return f.Name == m.SetupInf; }))
    Fail(m, "setup.setup_inf", "names no file of [[files]]: " + m.SetupInf);
  if (m.Files.size() > 0x7FFF) throw EBadInput(m.File.string() + ": more than 32767 files");
  if (m.Folders.size() > 32 &&
      std::any_of(m.Folders.begin() + 32, m.Folders.end(), [](const auto& f) { return f.Uninstall; }))
    throw EBadInput(m.File.string() + ": only the first 32 folders can be recorded for uninstall");
}

}  // namespace

TManifest LoadManifest(const fs::path& file) {
  TManifest m;
  m.File = file;
  const std::string content = ReadManifestText(file);
  toml::table root;
  try {
    root = toml::parse(content, file.string());
  } catch (const toml::parse_error& e) {
    throw EBadInput(file.string() + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
  }
  TKnownKeys known;
  const TPackageTexts texts = ReadPackage(root, m, known);
  ReadTarget(root, m, known);
  ReadCommand(root, m, known);
  ReadUninstall(root, m, known);
  ReadPlugins(root, m, known);
  ReadFolders(root, m);
  ReadFiles(root, m);
  ReadMessages(root, texts, m, known);
  ReadSetup(root, m, known);
  ReadTasks(root, m, known);
  ReadWingetTable(root, m, known);
  ReadSignTable(root, m, known);
  CheckTopLevel(root, m, known);
  ValidateManifest(m);
  return m;
}

std::string UninstallerName() { return config::kUninstallerName; }

std::string TaskNameProblem(const std::string& name) {
  if (name.empty()) return "is no task name: a task is named by letters, digits, '_' and '-'";
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return Quoted(Escaped(name)) + " is no task name: a task is named by letters, digits, '_' and '-'";
  return "";
}

void AddUninstaller(TManifest& m, const fs::path& uninstaller) {
  if (!m.RegisterUninstall || !m.ShipUninstaller) return;
  std::error_code ec;
  if (!fs::is_regular_file(uninstaller, ec))
    throw EBadInput(m.Where("uninstall.register") + "the package registers an uninstaller, but " +
                    uninstaller.string() +
                    " (the uninstaller to ship) is missing: build the win32 preset, name it with --uninstaller or "
                    "$SXPACK_UNINSTALLER, or set [uninstall] ship_uninstaller = false to ship your own");
  const char* const uninstallerFolder = IsPerUser(m) ? kUserUninstallerFolder
                                        : m.Win64    ? kMachineUninstallerFolder64
                                                     : kMachineUninstallerFolder;
  auto systemFolder = [&](int32_t index) { return index >= 0 && SameText(m.Folders[index].Path, uninstallerFolder); };
  for (const TManifestFile& f : m.Files)
    if (systemFolder(f.Folder) && SameText(f.Name, UninstallerName()))
      throw EBadInput(m.Where(f.Entry) + f.Entry + " installs " + uninstallerFolder + "\\" + UninstallerName() +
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
      throw EBadInput(m.Where("uninstall.register") +
                      "no folder index is left for the uninstaller that is not recorded "
                      "for uninstall: add [[folders]] path = \"<SystemDir>\" without uninstall, or set [uninstall] "
                      "ship_uninstaller = false");
    folder = static_cast<int32_t>(m.Folders.size());
    m.Folders.push_back({uninstallerFolder, false});
  }
  m.Files.push_back({uninstaller, UninstallerName(), folder, true, "the uninstaller"});
}

void CheckBuildSettings(const TManifest& m) {
  if (m.NumberedFolder && !HasOneIntegerConversion(m.Messages[kNumberedFolderText])) {
    const std::string& text = m.Messages[kNumberedFolderText];
    throw EBadInput(m.Where("target.numbered_folder") +
                    "[target] numbered_folder needs [messages] \"21\" to hold "
                    "exactly one integer conversion such as \"Setup%d\", or the setup would look for a free name "
                    "forever; it is " +
                    (text.empty() ? std::string("empty") : "\"" + text + "\""));
  }
  // The chosen folder is the one the user picks (never in an unattended run), the default
  // folder, or one that the client DLL's hook writes; without any of them it is the setup's
  // current directory, wherever that happens to be.
  if (HasChosenFolder(m)) return;
  for (const TManifestFile& f : m.Files)
    if (f.Folder == -1)
      throw EBadInput(m.Where(f.Entry) + f.Entry + " (" + f.Name +
                      ") goes to the chosen target folder (folder = -1), but the package never chooses one" +
                      (m.AskFolder ? " ([target] ask_folder is ignored in a silent package)" : "") +
                      ": set its folder to a [[folders]] index, or set [target] default_folder" +
                      (m.Silent ? "" : " or ask_folder = true"));
}

}  // namespace sx::tools
