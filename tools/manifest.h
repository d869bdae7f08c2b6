// The package manifest: a TOML file that says what goes into a package and how it installs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pe/icon_file.h"

namespace sx::tools {

// Bad input of the author's: the message names the file and what is wrong.
class EBadInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TManifestFolder {
  std::string Path;
  bool Uninstall = false;  // record its files and created folders for uninstall
};

struct TManifestFile {
  std::filesystem::path Source;  // resolved against the manifest's folder
  std::string Name;
  int32_t Folder = -1;  // index into Folders; -1 is the folder the user chose
  bool Compress = true;
  // The [[files]] entry it comes from ("files[3]"; a folder or a pattern gives several files).
  std::string Entry;
  // Shared with other products: counted under SharedDLLs wherever it goes.
  bool Shared = false;
};

// [tasks]: something the user may choose (a desktop link, a file association); the setup INF's
// sections "Section:NAME" are applied only when it is chosen.
struct TManifestTask {
  std::string Name;  // letters, digits, '_' and '-'
  std::string Text;  // what the user is asked
  bool On = true;    // chosen unless the user or /TASKS= says otherwise
};

// [winget]: what a package manager's manifest tells beyond what the package itself says
// (sxpack winget). Checked against that format's rules as they are read.
struct TWingetKeys {
  std::string PackageIdentifier;  // Publisher.Product
  std::string License;
  std::string ShortDescription;  // else the package's description
  std::string Locale = "en-US";
  std::string PublisherUrl;
  std::string LicenseUrl;
  std::string PackageUrl;
};

// Texts are UTF-8 here; the builder converts them to CodePage.
struct TManifest {
  std::filesystem::path File;

  bool Silent = false;
  bool FinalMessage = true;
  // The build's warnings are errors.
  bool Strict = false;
  // A 64-bit product (architecture = "x64"): installed into the 64-bit folders and registry
  // view of a 64-bit Windows, refused by a 32-bit one.
  bool Win64 = false;
  // compression = "solid": the files are stored as the LZMA streams of blocks of several files,
  // which the stub of solid packages decodes.
  bool Solid = false;
  // solid_order = "type": sxpack sorts the file table by extension, then name, before it cuts
  // blocks, so that files alike lie side by side in one LZMA stream; the setup installs in the
  // table's order, as ever.
  bool SortByType = false;
  // threads: the build's compressor threads on this package's build servers (0: one per CPU);
  // SXPACK_THREADS and --threads override it.
  std::optional<unsigned> Threads;
  std::string Password;
  int CodePage = 1252;
  // Shown in the system's list of installed programs and in the version resource.
  std::string DisplayVersion;
  std::string Publisher;
  // Shown in the system's list of installed programs when given: URLInfoAbout, HelpLink,
  // Contact and Comments of the registration.
  std::string Url;
  std::string HelpUrl;
  std::string Contact;
  std::string Comments;
  // product_code: a GUID in braces, the registration's key when given (else the product's name),
  // so that a renamed product is still the product that is installed.
  std::string ProductCode;
  // The setup program's identity: its icon (all the images of an .ico file) and the rest of
  // its version resource.
  std::optional<std::filesystem::path> IconFile;
  std::vector<pe::TIconImage> Icon;
  std::string Description;
  std::string Copyright;

  bool AskFolder = false;
  std::string DefaultFolder;
  bool NumberedFolder = false;

  std::string Command;
  std::string CommandParams;
  bool RunCommand = false;
  bool WaitForCommand = false;

  std::string SetupInf;  // Name of a [[files]] entry
  int32_t TempFolder = -1;
  bool DeleteTempFolder = false;
  // Set: the package says whether it needs administrator rights, and the setup program asks
  // for elevation exactly when it does. Unset: no rights are checked, and the setup program
  // asks for elevation as the stub does.
  std::optional<bool> RequireAdmin;
  // allow_system: a per-user package that SYSTEM may install (into SYSTEM's own profile).
  bool AllowSystem = false;
  // allow_downgrade: installs over a later installed version without asking.
  bool AllowDowngrade = false;
  bool AskAllUsers = false;
  int32_t ComponentFolder = -1;
  bool DeleteComponents = false;
  std::optional<double> FileStamp;  // days since 1899-12-30, local time
  std::string KeepCopyPath;
  std::string KeepCopyKey;
  std::vector<std::string> AuxStrings1;
  std::vector<std::string> AuxStrings2;

  bool RegisterUninstall = false;
  std::string UninstallDataFolder;
  std::string UninstallIcon;
  std::string AfterUninstallCommand;
  std::string AfterUninstallParams;
  std::vector<std::string> PreviousVersions;
  // The uninstaller goes into the package of a product that registers one, unless the author
  // ships an own.
  bool ShipUninstaller = true;

  std::optional<std::filesystem::path> ClientDll;
  std::optional<std::filesystem::path> DialogLibrary;

  TWingetKeys Winget;
  // [sign] command: the author's signing command, run in the manifest's folder on the
  // uninstaller and the setup program (sxpack build --sign overrides it).
  std::string SignCommand;

  std::vector<TManifestTask> Tasks;
  std::vector<TManifestFolder> Folders;
  std::vector<TManifestFile> Files;
  // [package] languages: the tags of the package's languages ("en" alone by default), each with
  // its LANGID; the first is that of Messages.
  std::vector<std::string> Languages;
  std::vector<uint16_t> LanguageIds;
  // Every text of the first language, by index, defaults filled in, as the package stores them.
  std::vector<std::string> Messages;
  // The same of each further language (Languages[1] onwards): [messages.TAG], else sxpack's
  // translation of the index, else the first language's text.
  std::vector<std::vector<std::string>> LanguageMessages;

  // Line of each key given ("target.numbered_folder", "files[3]", "files[3].source").
  std::map<std::string, int> Lines;
  // "MANIFEST:LINE: " for Key (without the line when it is not known), to begin a message.
  std::string Where(const std::string& key) const;
};

// Reads and checks a manifest; unknown keys, wrong types, indices out of range and sources
// that cannot be read raise EBadInput naming the manifest, the line and the key. Folders and
// patterns among the sources become their files, sorted by their paths.
TManifest LoadManifest(const std::filesystem::path& file);

// A password kept in a file: its first line, without the line end. Raises EBadInput with the
// system's reason when the file cannot be read.
std::string ReadPasswordFile(const std::filesystem::path& file);
// A product code as the registration takes it for its key: a GUID in braces, "{8-4-4-4-12}".
bool IsProductCode(std::string_view text);

// A password kept in the environment variable Name. Raises EBadInput when it is not set.
std::string ReadPasswordVariable(const std::string& name);

// Whether Path (components separated by "/") matches Pattern: "*" and "?" within a
// component, "**" for any number of components.
bool MatchesPattern(const std::string& pattern, const std::string& path);

// Why Name cannot name a task (empty when it can): only letters, digits, '_' and '-', which
// a section name, the command line's list and the data file all keep as they are.
std::string TaskNameProblem(const std::string& name);

// Index of the text that names the numbered sub-folder.
inline constexpr size_t kNumberedFolderText = 21;

// What the stub would get wrong, checked on the settings as built (command-line overrides
// applied): a numbered folder whose text 21 holds no single integer conversion, and a file
// that goes to the chosen target folder of a package that never chooses one. Raises EBadInput.
void CheckBuildSettings(const TManifest& manifest);

std::string UninstallerName();
// A package that needs no administrator rights (require_admin = false) installs for the user:
// its uninstaller, registration and data stay in the user's own folders and hive.
inline bool IsPerUser(const TManifest& m) { return m.RequireAdmin.has_value() && !*m.RequireAdmin; }

// Adds the uninstaller (the file Uninstaller) to a package that registers one and ships it:
// as a file into the system folder, whose folder is never recorded for uninstall, because
// every product that registered it shares it. Raises EBadInput when the file cannot be read or
// the manifest already installs a file of that name there.
void AddUninstaller(TManifest& manifest, const std::filesystem::path& uninstaller);

// Days since 1899-12-30 with the time of day as fraction, the date-time of the package format.
double ToPackageDateTime(int year, int month, int day, int hour, int minute, int second);
// The same as a manifest writes it: 2009-08-09T12:00:00 (to the nearest second).
std::string FormatPackageDateTime(double value);
// A package date-time, read as local time here (as the installer reads it there), in seconds
// since 1970-01-01 UTC; nothing for a value that no calendar date has.
std::optional<int64_t> PackageDateTimeToUnix(double value);

}  // namespace sx::tools
