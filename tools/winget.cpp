/*
 * Writes the three YAML manifests (version, installer and default locale) by which the Windows
 * package manager offers a built setup program. ReadWingetTable checks the [winget] keys while a
 * manifest is loaded, but leaves missing ones to be refused when these files are asked for.
 * RunWinget loads the manifest and the program, hashes the program and passes both to
 * WingetManifests, which checks that they belong together and builds the texts in memory. Files
 * are written after that has succeeded, so a refused input leaves none behind.
 */
#include "tools/winget.h"

#include <openssl/evp.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "common/exit_code.h"
#include "rtl/format.h"
#include "storage/sx_header.h"
#include "tools/codepage.h"
#include "tools/manifest_table.h"

namespace sx::tools {

namespace fs = std::filesystem;

namespace {

struct TReturnResponse {
  int32_t Code;
  const char* Response;
};

// Every code of kExitCodes but 0 (which the format takes as success and refuses to list).
constexpr TReturnResponse kReturnResponses[] = {
    {exitcode::kCancelled, "cancelledByUser"},
    // The plug-in shows its own reason: a failure of the package's own kind.
    {exitcode::kStoppedByPlugin, "custom"},
    // The account may not install for the machine: the closest of the format's responses.
    {exitcode::kNoAdminRights, "blockedByPolicy"},
    // Any other error; the setup's log names it.
    {exitcode::kFailed, "contactSupport"},
    {exitcode::kAlreadyRunning, "installInProgress"},
    {exitcode::kRestartRequired, "rebootRequiredToFinish"},
};

// Counts code points by skipping the UTF-8 continuation bytes, those of the form 10xxxxxx: "é" is
// the bytes C3 A9 and counts as 1. The limits tested with it are thus in characters, not bytes.
size_t Characters(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

bool IsUrl(const std::string& text) {
  const std::string lower = [&] {
    std::string l = text.substr(0, 8);
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
  }();
  const size_t scheme = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
  return scheme && text.size() > scheme && text.size() <= 2048;
}

// The format's rule for a version: no \ / : * ? " < > | and no control character.
bool IsPackageVersion(const std::string& text) {
  // Excluding bytes below 0x20 before calling strchr also matters for a zero byte, which strchr
  // would find as the end of its list.
  if (text.empty() || Characters(text) > 128) return false;
  for (unsigned char c : text)
    if (c < 0x20 || std::strchr("\\/:*?\"<>|", c)) return false;
  return true;
}

bool IsLocale(const std::string& text) {
  // ll, lll or i-xxx / x-xxx, then -parts of 1 to 8 letters.
  if (text.empty() || text.size() > 20) return false;
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t dash = text.find('-', start);
    // At the last part dash is npos, and npos - start is still larger than what is left, so substr
    // takes the rest. A trailing dash gives an empty part, which the letter checks refuse.
    parts.push_back(text.substr(start, dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  auto letters = [](const std::string& p, size_t min, size_t max) {
    if (p.size() < min || p.size() > max) return false;
    for (unsigned char c : p)
      if (!std::isalpha(c)) return false;
    return true;
  };
  // The index of the first part still to be checked, with 0 meaning that the beginning is wrong.
  // For "en-US" it stays 1 and "US" is checked by the loop; for "x-abc" it becomes 2 and nothing
  // remains. A lone "i" or "x" falls to the last branch and fails as too short.
  size_t next = 1;
  if ((parts[0] == "i" || parts[0] == "I") && parts.size() > 1)
    next = letters(parts[1], 1, 20) ? 2 : 0;
  else if ((parts[0] == "x" || parts[0] == "X") && parts.size() > 1)
    next = letters(parts[1], 1, 8) ? 2 : 0;
  else if (!letters(parts[0], 2, 3))
    next = 0;
  if (next == 0) return false;
  for (size_t i = next; i < parts.size(); ++i)
    if (!letters(parts[i], 1, 8)) return false;
  return true;
}

// Returns the digest as upper-case hexadecimal, or throws when the file cannot be opened or read.
std::string Sha256OfFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw EBadInput(file.string() + ": cannot be read: " + std::strerror(errno));
  // The deleter frees the context on the paths that throw as well.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available from OpenSSL");
  std::vector<char> buffer(1 << 20);
  // The last read usually comes up short and sets the stream's fail state, yet its bytes count, so
  // the digest takes gcount() and not the buffer's size. A file of 2.5 MiB goes in as 1, 1 and 0.5
  // MiB; an empty one adds zero bytes and gets the digest of no data.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  // Reaching the end of the file sets eofbit and failbit too, so badbit is what tells a real read
  // error from a normal end.
  if (in.bad()) throw EBadInput(file.string() + ": cannot be read: " + std::strerror(errno));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  std::string hex;
  // Two digits for each byte, so that 0x0A becomes "0A" and the text keeps its fixed length.
  for (unsigned int i = 0; i < size; ++i) hex += Format("%02X", digest[i]);
  return hex;
}

// Each file begins with the keys that name the package version and ends with its type.
void BeginManifest(YAML::Emitter& y, const std::string& identifier, const std::string& version) {
  // Opens a map that EndManifest closes; the keys of the file go between the two calls. The
  // version is quoted because a plain 1.10 could be read as the number 1.1.
  y << YAML::BeginMap << YAML::Key << "PackageIdentifier" << YAML::Value << identifier << YAML::Key << "PackageVersion"
    << YAML::Value << YAML::DoubleQuoted << version;
}

std::string EndManifest(YAML::Emitter& y, const char* type) {
  y << YAML::Key << "ManifestType" << YAML::Value << type << YAML::Key << "ManifestVersion" << YAML::Value
    << kWingetManifestVersion << YAML::EndMap;
  // The emitter does not throw on a wrong sequence of calls but remembers the error, so this one
  // test covers all that was written to it since BeginManifest.
  if (!y.good()) throw std::runtime_error(std::string("the YAML of the ") + type + " manifest: " + y.GetLastError());
  return std::string(y.c_str()) + "\n";
}

// An author's text, quoted so that no reader takes "1.0", "yes" or "null" for anything but text.
void Text(YAML::Emitter& y, const char* key, const std::string& value) {
  y << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << value;
}

// Leaves the key out when there is no value, instead of writing an empty text.
void Optional(YAML::Emitter& y, const char* key, const std::string& value) {
  if (!value.empty()) Text(y, key, value);
}

}  // namespace

// Gives nullptr for a code without a row, which includes 0. WingetManifests treats that as an
// error, so an exit code added to kExitCodes needs a row in kReturnResponses too.
const char* ReturnResponseOf(int32_t code) {
  for (const TReturnResponse& r : kReturnResponses)
    if (r.Code == code) return r.Response;
  return nullptr;
}

// Returns the end of a sentence that the callers put after the quoted identifier, or an empty
// string when there is no fault. Each part is checked before the parts are counted: "Sample..Tool"
// is reported for its empty part, "Sample" for having one part where two are needed. The limit of
// 128 is tested in bytes, that of 32 in characters.
std::string PackageIdentifierFault(const std::string& text) {
  if (text.size() > 128) return "is longer than 128 characters";
  size_t parts = 0;
  for (size_t start = 0;;) {
    const size_t dot = text.find('.', start);
    const std::string part = text.substr(start, dot - start);
    ++parts;
    if (part.empty()) return "has an empty part: its parts are separated by single dots";
    if (Characters(part) > 32) return "has a part longer than 32 characters";
    for (unsigned char c : part)
      if (c <= 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", c))
        return "holds a blank, a control character or one of \\ / : * ? \" < > |";
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts < 2 || parts > 8) return "has two to eight parts separated by dots, as Publisher.Product";
  return "";
}

void ReadWingetTable(const toml::table& root, TManifest& m, TKnownKeys& known) {
  TTableReader r(SubTable(root, "winget", m), "winget", m, &known);
  TWingetKeys& w = m.Winget;
  r.Get("package_identifier", w.PackageIdentifier);
  r.Get("license", w.License);
  r.Get("short_description", w.ShortDescription);
  r.Get("locale", w.Locale);
  r.Get("publisher_url", w.PublisherUrl);
  r.Get("license_url", w.LicenseUrl);
  r.Get("package_url", w.PackageUrl);
  // Checked when the manifest has the key; without it the identifier may still come from --id, and
  // WingetManifests tests whichever is used.
  if (m.Lines.count("winget.package_identifier"))
    if (const std::string fault = PackageIdentifierFault(w.PackageIdentifier); !fault.empty())
      r.Fail("package_identifier", Quoted(w.PackageIdentifier) + " " + fault);
  // Unlike the other keys, the locale is checked even when the manifest does not set it, so the
  // default in TWingetKeys must pass IsLocale as well.
  if (!IsLocale(w.Locale)) r.Fail("locale", Quoted(w.Locale) + " is no locale such as \"en-US\"");
  // A key that is absent passes here, since a manifest that is just built needs no [winget] texts;
  // one that is present but too short fails with its key named.
  auto length = [&](const char* key, const std::string& value, size_t max) {
    if (m.Lines.count(std::string("winget.") + key) && (Characters(value) < 3 || Characters(value) > max))
      r.Fail(key, "has 3 to " + std::to_string(max) + " characters");
  };
  length("license", w.License, 512);
  length("short_description", w.ShortDescription, 256);
  for (auto [key, value] : {std::pair<const char*, const std::string*>{"publisher_url", &w.PublisherUrl},
                            {"license_url", &w.LicenseUrl},
                            {"package_url", &w.PackageUrl}})
    if (m.Lines.count(std::string("winget.") + key) && !IsUrl(*value))
      r.Fail(key, Quoted(*value) + " is no http:// or https:// address");
}

// The checks go from the kind of program through the arguments to the texts, and each throws, so a
// result holds three complete files. The names and the version are taken from the built program,
// while the licence, the descriptions and the addresses come from the manifest.
TWingetManifests WingetManifests(const TManifest& m, const TPackageFile& program, const std::string& sha256,
                                 const std::string& url, const std::string& identifier, int codePage) {
  const TSXHeaderSL& h = program.Header();
  const std::string shown = program.File().string();
  if (program.IsModule())
    throw EBadInput(shown + ": is a resource-only module, which no package manager can run: give the setup program");
  if (program.Encrypted())
    throw EBadInput(shown +
                    ": is encrypted: an unattended run needs /PASSWORDFILE=, which a package manager cannot give");
  if (identifier.empty())
    throw EBadInput(m.File.string() +
                    ": no package identifier: set [winget] package_identifier = \"Publisher.Product\" there, or give "
                    "--id Publisher.Product; nothing was written");
  if (const std::string fault = PackageIdentifierFault(identifier); !fault.empty())
    throw EBadInput("the package identifier " + Quoted(identifier) + " " + fault);
  if (!IsUrl(url)) throw EBadInput("--url " + Quoted(url) + " is no http:// or https:// address of the program");

  // The program holds its texts in the package's code page, so they are converted to UTF-8 before
  // being compared with the manifest's. With a wrong code page a name beyond ASCII would differ,
  // and the program would be refused as built from something else. Message 1 is the product's
  // name; the count is tested first because a program may hold fewer messages.
  const std::string product = program.Messages().Count() > 1 ? ToUtf8(program.Messages()[1], codePage) : "";
  const std::string version = ToUtf8(h.DisplayVersion, codePage);
  const std::string publisher = ToUtf8(h.Publisher, codePage);
  // What a package manager shows and what the setup registers must be the program's own.
  if (product != m.Messages[1] || version != m.DisplayVersion || publisher != m.Publisher)
    throw EBadInput(shown + ": was not built from " + m.File.string() + " (it installs " + Quoted(product) + " " +
                    Quoted(version) + " of " + Quoted(publisher) + "): build it again, or name its manifest");
  if (!IsPackageVersion(version))
    throw EBadInput(m.Where("package.version") + "package.version " + Quoted(version) +
                    (version.empty() ? " is missing" : " holds a character that a package version cannot hold") +
                    ": a package manager tells the versions of a package by it");
  if (Characters(publisher) < 2)
    throw EBadInput(m.Where("package.publisher") +
                    "package.publisher needs at least 2 characters for a package manager");
  if (Characters(product) < 2)
    throw EBadInput(m.Where("package.product_name") +
                    "package.product_name needs at least 2 characters for a package manager");
  if (m.Winget.License.empty())
    throw EBadInput(m.Where("winget") + "[winget] license (as \"MIT\" or \"Proprietary\") is missing");
  // The description of the package stands in for a missing short one, so a manifest that has the
  // former needs no extra key.
  const std::string description = !m.Winget.ShortDescription.empty() ? m.Winget.ShortDescription : m.Description;
  if (Characters(description) < 3)
    throw EBadInput(m.Where("winget") +
                    "[winget] short_description (or [package] description) of at least 3 characters is missing");

  const bool perUser = (h.Options2 & so2PerUser) != 0;
  const bool registers = (h.Options2 & so2Uninstall) != 0;
  // /DIR= moves only what goes to the chosen folder; a package without such files refuses it.
  bool chosenFolder = false;
  // A single file with folder index -1 is enough for the InstallLocation switch to be offered.
  for (const auto& entry : h.Files) chosenFolder = chosenFolder || entry->FolderIndex == -1;

  TWingetManifests out;
  out.Identifier = identifier;
  out.Version = version;
  out.Locale = m.Winget.Locale;

  YAML::Emitter v;
  BeginManifest(v, identifier, version);
  v << YAML::Key << "DefaultLocale" << YAML::Value << m.Winget.Locale;
  out.VersionFile = EndManifest(v, "version");

  YAML::Emitter y;
  BeginManifest(y, identifier, version);
  // From here to the Installers list, the keys stand at the top level of the file, where they
  // apply to each installer listed; the one entry adds what belongs to the download itself.
  y << YAML::Key << "InstallerType" << YAML::Value << "exe";
  y << YAML::Key << "Scope" << YAML::Value << (perUser ? "user" : "machine");
  // A per-machine setup asks for elevation in its own manifest; a per-user one, run elevated by
  // another account, would install for that account instead.
  y << YAML::Key << "ElevationRequirement" << YAML::Value << (perUser ? "elevationProhibited" : "elevationRequired");
  y << YAML::Key << "InstallModes" << YAML::Value << YAML::BeginSeq;
  // A setup built to run unattended has no interactive mode to offer, so it lists the silent ones
  // alone.
  if (!(h.Options2 & so2Silent)) y << "interactive";
  y << "silent"
    << "silentWithProgress" << YAML::EndSeq;
  y << YAML::Key << "InstallerSwitches" << YAML::Value << YAML::BeginMap;
  y << YAML::Key << "Silent" << YAML::Value << "/S";
  // Both modes get the same switch: the setup has no separate one for showing progress.
  y << YAML::Key << "SilentWithProgress" << YAML::Value << "/S";
  // The package manager replaces <LOGPATH>, and <INSTALLPATH> below, with real paths; the inner
  // quotes keep a path with blanks in one argument.
  y << YAML::Key << "Log" << YAML::Value << "/LOG=\"<LOGPATH>\"";
  if (chosenFolder) y << YAML::Key << "InstallLocation" << YAML::Value << "/DIR=\"<INSTALLPATH>\"";
  y << YAML::Key << "Upgrade" << YAML::Value << "/REMOVEPREVIOUS";
  y << YAML::EndMap;
  y << YAML::Key << "ExpectedReturnCodes" << YAML::Value << YAML::BeginSeq;
  for (const TExitCodeMeaning& code : kExitCodes) {
    // Success is not listed, and it has no row in kReturnResponses, so without this skip the next
    // test would throw.
    if (code.Code == exitcode::kCompleted) continue;
    const char* response = ReturnResponseOf(code.Code);
    // Stops the command instead of leaving a code out of the list unnoticed.
    if (!response) throw std::logic_error("exit code " + std::to_string(code.Code) + " has no return response");
    y << YAML::BeginMap << YAML::Key << "InstallerReturnCode" << YAML::Value << code.Code << YAML::Key
      << "ReturnResponse" << YAML::Value << response << YAML::EndMap;
  }
  y << YAML::EndSeq;
  // The new version installs over the earlier one, and removes those it lists itself.
  y << YAML::Key << "UpgradeBehavior" << YAML::Value << "install";
  // A setup that registers nothing has no entry among the installed programs to be matched, so
  // these keys are left out.
  if (registers) {
    // The registration's key: the product code, else the product's name.
    const std::string key = h.ProductCode.empty() ? product : h.ProductCode;
    // The same key is written here and in the entry below, so that the package manager can
    // recognize the installed program. With an empty product code and a product named "Sample",
    // both are "Sample".
    Text(y, "ProductCode", key);
    y << YAML::Key << "AppsAndFeaturesEntries" << YAML::Value << YAML::BeginSeq << YAML::BeginMap;
    Text(y, "DisplayName", product);
    Text(y, "Publisher", publisher);
    Text(y, "DisplayVersion", version);
    Text(y, "ProductCode", key);
    y << YAML::EndMap << YAML::EndSeq;
  }
  y << YAML::Key << "Installers" << YAML::Value << YAML::BeginSeq << YAML::BeginMap;
  y << YAML::Key << "Architecture" << YAML::Value << ((h.Options2 & so2Win64) ? "x64" : "x86");
  y << YAML::Key << "InstallerUrl" << YAML::Value << url;
  y << YAML::Key << "InstallerSha256" << YAML::Value << sha256;
  y << YAML::EndMap << YAML::EndSeq;
  out.InstallerFile = EndManifest(y, "installer");

  YAML::Emitter l;
  BeginManifest(l, identifier, version);
  // The same locale as DefaultLocale in the version file and as in the name of this file, which
  // ties the three together.
  l << YAML::Key << "PackageLocale" << YAML::Value << m.Winget.Locale;
  Text(l, "Publisher", publisher);
  Optional(l, "PublisherUrl", m.Winget.PublisherUrl);
  Text(l, "PackageName", product);
  Optional(l, "PackageUrl", m.Winget.PackageUrl);
  Text(l, "License", m.Winget.License);
  Optional(l, "LicenseUrl", m.Winget.LicenseUrl);
  if (Characters(m.Copyright) >= 3) Text(l, "Copyright", m.Copyright);
  Text(l, "ShortDescription", description);
  out.LocaleFile = EndManifest(l, "defaultLocale");
  return out;
}

int RunWinget(const TWingetCommand& command, const TCommonOptions& common) {
  const TManifest manifest = LoadManifest(command.Manifest);
  const TPackageFile program(command.Program);
  // A code page recorded in the program wins; 0 means that none is recorded, and the common
  // option's value is used.
  const int codePage =
      program.Header().TextCodePage != 0 ? static_cast<int>(program.Header().TextCodePage) : common.CodePage;
  const std::string identifier = !command.Identifier.empty() ? command.Identifier : manifest.Winget.PackageIdentifier;
  const TWingetManifests files =
      WingetManifests(manifest, program, Sha256OfFile(command.Program), command.Url, identifier, codePage);
  // Follows the checks, so a refused program does not leave a new folder either. An existing
  // folder is no error.
  fs::create_directories(command.Out);
  // The pointers refer to the strings in files, which outlives the loop.
  const std::pair<std::string, const std::string*> written[] = {
      {files.Identifier + ".yaml", &files.VersionFile},
      {files.Identifier + ".installer.yaml", &files.InstallerFile},
      {files.Identifier + ".locale." + files.Locale + ".yaml", &files.LocaleFile}};
  for (const auto& [name, text] : written) {
    const fs::path path = command.Out / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << *text;
    // Closed before the test because buffered text may reach the disk only now; a full disk would
    // otherwise go unnoticed until the destructor, which reports nothing.
    out.close();
    if (!out) throw EBadInput(path.string() + ": cannot be written: " + std::strerror(errno));
    if (!common.Quiet) std::printf("%s\n", path.string().c_str());
  }
  return 0;
}

}  // namespace sx::tools
