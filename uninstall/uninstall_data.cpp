/*
 * Turns the text of an uninstall data file into a TUninstallData, or throws when a line breaks the
 * form its section needs. ParseUninstallData has the text split into sections once, looks each up
 * by name and hands its lines to the parser for that kind of entry; these parsers share the field,
 * hexadecimal and path checks and complain through Damaged. The path functions after them compare
 * paths as text, and LinkedFolderOn leaves the question of what is a link to its callback.
 * OutOfScope needs the finished data, since it holds the parsed paths and roots against the scope.
 */
#include "uninstall/uninstall_data.h"

#include <cstdlib>
#include <unordered_set>

#include "rtl/string_list.h"
#include "storage/stored_name.h"

namespace sx {

namespace {

// One bracketed header with the lines under it, in file order. Two headers of the same name stay
// two sections; Find hands out the first, so the lines of the second are not read.
struct TSection {
  std::string Name;
  std::vector<std::string> Lines;  // trimmed, empty ones left out
};

// Counts each byte up to 0x20 as blank, so tabs and a stray carriage return go too. The cast to
// unsigned matters: where char is signed, the bytes of a UTF-8 letter are negative and would be
// cut off as blanks.
std::string TrimBlanks(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

// The text is a clause such as "it has no ProgramName"; TUninstaller's constructor puts the file's
// name before it and closes the sentence. Since this does not return, the lambda in BytesOfHex can
// end with a call to it.
[[noreturn]] void Damaged(const std::string& what) { throw EUninstallDataError(what); }

// The sections own copies of their lines, so nothing points into text once this returns. Text
// without any header gives an empty list, which ParseUninstallData then refuses for want of a
// ProgramName.
std::vector<TSection> ReadSections(std::string_view text) {
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE)
    Damaged("it is written in UTF-16, which no setup writes");
  // An editor's byte-order mark is no part of the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Past this test no line can hold a zero byte, so ReadTexts can hand line.c_str() to strtol and
  // strtoul without the text ending early.
  if (text.find('\0') != std::string_view::npos) Damaged("it holds zero bytes: it is no text file");
  TStringList lines;
  lines.SetText(text);
  std::vector<TSection> sections;
  for (const std::string& raw : lines) {
    const std::string line = TrimBlanks(raw);
    if (line.empty()) continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // What follows the closing bracket is dropped: "[ Files ] x" gives the name "Files". Without
      // a closing bracket the rest of the line is the name, so "[Files" gives "Files" as well.
      sections.push_back({TrimBlanks(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
    } else if (!sections.empty()) {
      // Lines ahead of the first header have no section to go to and are dropped without
      // complaint.
      sections.back().Lines.push_back(line);
    }
  }
  return sections;
}

// The first section of that name, as the profile functions find it.
const TSection* Find(const std::vector<TSection>& sections, std::string_view name) {
  for (const TSection& s : sections)
    if (SameText(s.Name, name)) return &s;
  // A missing section is no error here: Paths and Entries take null for an empty list, and the
  // other callers test for it.
  return nullptr;
}

struct TEntry {
  std::string Name, Value;
};

// Splits at the first equals sign, so the value may hold more of them. Blanks go before the quotes
// do, so blanks inside the quotes survive: A = " x=y " gives the name A and the value x=y with a
// blank on each side.
TEntry SplitEntry(const std::string& line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return {TrimBlanks(line), std::string()};
  std::string value = TrimBlanks(std::string_view(line).substr(eq + 1));
  // The length test keeps one lone quote from counting as its own pair; size() - 2 would then wrap
  // round to a huge number.
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
    value = value.substr(1, value.size() - 2);
  return {TrimBlanks(std::string_view(line).substr(0, eq)), value};
}

// Entries of a section, the first of each name only.
std::vector<TEntry> Entries(const TSection* section) {
  std::vector<TEntry> out;
  if (!section) return out;
  std::unordered_set<std::string> seen;
  for (const std::string& line : section->Lines) {
    TEntry entry = SplitEntry(line);
    // The set holds lower-cased names while the entry keeps its own spelling, which is what
    // messages and registry paths later show.
    if (seen.insert(LowerCase(entry.Name)).second) out.push_back(std::move(entry));
  }
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// Works on whole lines, since a file name may hold an equals sign. StripSlash leaves one spelling
// of each folder for later comparisons. Duplicates stay in the list; RemoveFiles and RemoveFolders
// skip them.
std::vector<std::string> Paths(const TSection* section, const char* name) {
  std::vector<std::string> out;
  if (!section) return out;
  for (const std::string& line : section->Lines) {
    if (!IsPlainDrivePath(line))
      Damaged(std::string("its ") + name + " section names \"" + line + "\", which is no full path");
    out.push_back(StripSlash(line));
  }
  return out;
}

// "Root\Key" of a section's entry, checked as a setup writes it.
TRegistryItem KeyItem(const std::string& text, const char* section) {
  TRegistryItem item;
  const size_t cut = text.find('\\');
  // Without a backslash cut is npos and the whole text becomes the root, so a bare
  // "HKEY_CURRENT_USER" passes the root test and fails below for its empty key.
  item.Root = text.substr(0, cut);
  // RootKey in the uninstaller takes any name but the first two for HKEY_CLASSES_ROOT, so it
  // relies on this test. A root added here needs a line there.
  if (!SameText(item.Root, "HKEY_LOCAL_MACHINE") && !SameText(item.Root, "HKEY_CURRENT_USER") &&
      !SameText(item.Root, "HKEY_CLASSES_ROOT"))
    Damaged(std::string("its ") + section + " section names \"" + text +
            "\", which is in no root that a setup writes to");
  item.Key = cut == std::string::npos ? std::string() : text.substr(cut + 1);
  // Keys are later compared as text and their depth is counted in backslashes, so a stray or
  // doubled one would give the same key a second spelling and a wrong depth.
  if (item.Key.empty() || item.Key.front() == '\\' || item.Key.back() == '\\' ||
      item.Key.find("\\\\") != std::string::npos)
    Damaged(std::string("its ") + section + " section names \"" + text + "\", which is no key below a root");
  return item;
}

// "Root\Key\\Name": no key path holds a doubled backslash, so the first one ends the key.
TRegistryItem ValueItem(const std::string& text, const char* section) {
  const size_t cut = text.find("\\\\");
  if (cut == std::string::npos)
    Damaged(std::string("its ") + section + " section names \"" + text + "\", which is no registry value");
  TRegistryItem item = KeyItem(text.substr(0, cut), section);
  // Taken whole, so a value name may hold backslashes of its own.
  // HKEY_CURRENT_USER\Software\App\\Path gives the key Software\App and the value Path; with
  // nothing after the doubled backslash the name is empty, which means the default value.
  item.ValueName = text.substr(cut + 2);
  return item;
}

// Two digits make one byte, the high half first: "4A" is 4 << 4 | 10, or 74. Empty text gives no
// bytes and is valid, since a value can hold no data. The line and section serve the messages
// alone.
std::string BytesOfHex(std::string_view hex, const std::string& line, const char* section = "Registry Before") {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    Damaged(std::string("its ") + section + " section holds \"" + line + "\", whose data is not hexadecimal");
  };
  // Must come before the loop, which reads hex[i + 1] without a test of its own.
  if (hex.size() % 2 != 0)
    Damaged(std::string("its ") + section + " section holds \"" + line + "\", whose data is cut short");
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(digit(hex[i]) << 4 | digit(hex[i + 1]));
  return bytes;
}

// Takes one or two decimal digits, so 0 to 99. The test comes before std::stoul, which by itself
// would accept leading blanks or a sign, and would report bad text with exceptions that the
// uninstaller's constructor does not catch as damage.
uint32_t TypeOf(std::string_view text, const std::string& line) {
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string_view::npos)
    Damaged("its Registry Before section holds \"" + line + "\", whose type is none that a setup writes");
  return static_cast<uint32_t>(std::stoul(std::string(text)));
}

// "Type,Data,WrittenType,Written,Root\Key\\Name", the data in hexadecimal.
TValueBefore BeforeItem(const std::string& line) {
  std::string_view fields[4];
  size_t at = 0;
  for (std::string_view& field : fields) {
    const size_t comma = line.find(',', at);
    if (comma == std::string::npos)
      Damaged("its Registry Before section holds \"" + line + "\", which has too few fields");
    field = std::string_view(line).substr(at, comma - at);
    at = comma + 1;
  }
  TValueBefore before;
  before.Type = TypeOf(fields[0], line);
  before.Data = BytesOfHex(fields[1], line);
  before.WrittenType = TypeOf(fields[2], line);
  before.Written = BytesOfHex(fields[3], line);
  // After four commas, at stands at the start of the fifth field. All the rest belongs to it, so a
  // key or a value name may hold commas.
  before.Value = ValueItem(line.substr(at), "Registry Before");
  return before;
}

// The fields before the last, each ended by a comma; the rest is the last (a path may hold commas).
std::vector<std::string_view> Fields(const std::string& line, size_t count, const char* section) {
  // The views point into line and are good only while it lives. A count of 5 gives six fields, the
  // last of them possibly empty.
  std::vector<std::string_view> fields;
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t comma = line.find(',', at);
    if (comma == std::string::npos)
      Damaged(std::string("its ") + section + " section holds \"" + line + "\", which has too few fields");
    fields.push_back(std::string_view(line).substr(at, comma - at));
    at = comma + 1;
  }
  fields.push_back(std::string_view(line).substr(at));
  return fields;
}

std::string PathField(std::string_view path, const std::string& line, const char* section) {
  if (!IsPlainDrivePath(path))
    Damaged(std::string("its ") + section + " section holds \"" + line + "\", which names no full path");
  return std::string(path);
}

// "Existed,Before,Written,Section,Name,File", all but the first and the file in hexadecimal.
TIniEntry IniEntryItem(const std::string& line) {
  const char* kSection = "Ini Entries";
  const std::vector<std::string_view> f = Fields(line, 5, kSection);
  if (f[0] != "0" && f[0] != "1")
    Damaged("its Ini Entries section holds \"" + line + "\", which does not say whether the entry was there");
  TIniEntry entry;
  entry.Existed = f[0] == "1";
  // Hexadecimal text holds no comma and no blank, so neither the split into fields nor the
  // trimming of lines can alter what the entry held.
  entry.Before = BytesOfHex(f[1], line, kSection);
  entry.Written = BytesOfHex(f[2], line, kSection);
  entry.Section = BytesOfHex(f[3], line, kSection);
  entry.Name = BytesOfHex(f[4], line, kSection);
  entry.File = PathField(f[5], line, kSection);
  // Both are needed to point at one entry. Before and Written may well be empty.
  if (entry.Section.empty() || entry.Name.empty())
    Damaged("its Ini Entries section holds \"" + line + "\", which names no section and entry");
  return entry;
}

// "Digest,Path": the SHA-256 in 64 hexadecimal digits.
TComServer ComServerItem(const std::string& line) {
  const std::vector<std::string_view> f = Fields(line, 1, "COM Servers");
  // The decoded bytes are thrown away: the call is there to refuse characters that are no
  // hexadecimal digits, and the digest is kept as text.
  if (f[0].size() != 64 || BytesOfHex(f[0], line, "COM Servers").size() != 32)
    Damaged("its COM Servers section holds \"" + line + "\", whose digest is none");
  return {std::string(f[0]), PathField(f[1], line, "COM Servers")};
}

}  // namespace

bool IsPlainDrivePath(std::string_view path) {
  const bool drive = path.size() >= 4 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && path[2] == '\\';
  if (!drive) return false;
  std::string_view rest = path.substr(3);
  // One trailing backslash is allowed: "C:\App\" leaves "App". A second one stays in rest and
  // makes an empty part, which is refused.
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  if (rest.empty()) return false;
  size_t start = 0;
  // The test is <= so that a separator at the very end still yields its empty part, with start
  // equal to rest.size(). After an ordinary last part start is one beyond that and the loop ends.
  while (start <= rest.size()) {
    size_t end = rest.find('\\', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(start, end - start);
    // A part of dots alone climbs or stands still; the system drops trailing dots and blanks,
    // so "a." and "a " would name "a".
    if (part.empty() || part.find_first_not_of('.') == std::string_view::npos) return false;
    if (part.back() == '.' || part.back() == ' ') return false;
    for (char c : part)
      if (static_cast<unsigned char>(c) < ' ' || std::string_view("*?\"<>|:/").find(c) != std::string_view::npos)
        return false;
    // "C:\NUL" or "C:\app\COM1.txt" is a device, never a file that a setup made.
    if (IsDeviceName(part)) return false;
    start = end + 1;
  }
  return true;
}

std::string LinkedFolderOn(std::string_view path, const std::function<bool(const std::string&)>& isLink) {
  const std::string plain = StripSlash(path);
  // Asks from the drive downwards: for "C:\A\B\f.txt" first about "C:\A", then "C:\A\B". The
  // outermost link is returned, and the folders below it are not asked about.
  for (size_t at = plain.find('\\', 3); at != std::string::npos; at = plain.find('\\', at + 1))
    if (std::string folder = plain.substr(0, at); isLink(folder)) return folder;
  return "";
}

std::string StripSlash(std::string_view path) {
  // The length test spares "C:\", which without its backslash would mean the current folder of
  // that drive.
  if (path.size() > 3 && path.back() == '\\') path.remove_suffix(1);
  return std::string(path);
}

bool ContainsOrEquals(std::string_view path, std::string_view folder) {
  const std::string p = StripSlash(path), f = StripSlash(folder);
  // The first argument is the outer path. Leaving here when it is the longer one also keeps
  // f[p.size()] below in range.
  if (p.size() > f.size()) return false;
  if (!SameText(std::string_view(f).substr(0, p.size()), p)) return false;
  // "C:\App" does not contain "C:\Apps"; a drive root "C:\" ends with its separator.
  return p.size() == f.size() || p.back() == '\\' || f[p.size()] == '\\';
}

// Stops at the first misfit and returns it as a clause for the constructor's message. One
// registration in the wrong root is enough to refuse the whole file, even if others fit.
std::string OutOfScope(const TUninstallData& data, const TUninstallScope& scope) {
  for (const TUninstallKey& key : data.UninstallKeys) {
    if (key.User == scope.PerUser) continue;
    const std::string name = (key.User ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\") + key.Key;
    return key.User ? "it is registered as \"" + name +
                          "\", in a user's own list, which that user can write: the machine's uninstaller acts "
                          "only on registrations under HKEY_LOCAL_MACHINE"
                    : "it is registered as \"" + name +
                          "\", in the machine's list: the machine's uninstaller in the system folder removes it";
  }
  if (!scope.PerUser) return "";
  // Empty folders are passed over because ContainsOrEquals needs a real path: an empty one would
  // match as the start of any path.
  auto userOwn = [&scope](const std::string& path) {
    for (const std::string& folder : scope.UserFolders)
      if (!folder.empty() && ContainsOrEquals(folder, path)) return true;
    return false;
  };
  // Pointers into data let lists of different types share one loop without copies; data outlives
  // them.
  std::vector<const std::string*> paths;
  for (const auto* list : {&data.Files, &data.Folders, &data.SharedFiles, &data.IniFilesMade})
    for (const std::string& path : *list) paths.push_back(&path);
  for (const TIniEntry& entry : data.IniEntries) paths.push_back(&entry.File);
  for (const TComServer& server : data.ComServers) paths.push_back(&server.Path);
  for (const std::string* path : paths)
    if (!userOwn(*path)) return "it names \"" + *path + "\", which is not in the user's own folders";
  std::vector<const TRegistryItem*> items;
  for (const auto* list : {&data.Registry, &data.Written})
    for (const TRegistryItem& item : *list) items.push_back(&item);
  for (const TValueBefore& before : data.Before) items.push_back(&before.Value);
  for (const TRegistryItem* item : items)
    if (!SameText(item->Root, "HKEY_CURRENT_USER"))
      return "it names \"" + item->Root + "\\" + item->Key + "\", which is not in the user's own registry";
  const std::string& after = data.AfterUninstall;
  if (!after.empty() && after.find("://") == std::string::npos && !(IsPlainDrivePath(after) && userOwn(after)))
    return "its command afterwards, \"" + after + "\", is not in the user's own folders";
  return "";
}

// Counts separators, so "Software" gives 0 and "Software\App" gives 1. IsSharedKey relies on the 0
// for a key directly below its root.
int PathDepth(std::string_view path) {
  int depth = 0;
  for (char c : path) depth += c == '\\';
  return depth;
}

// "Language=XXXX,tag" and "INDEX=TEXT" lines; one of neither form is no line a setup writes.
static void ReadTexts(const TSection& section, TUninstallData& data) {
  for (const std::string& line : section.Lines) {
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    char* end = nullptr;
    // The number must end exactly at the equals sign: "12=Text" is index 12, while "12x=Text" and
    // "=Text" are refused.
    const long index = eq == std::string::npos ? -1 : std::strtol(line.c_str(), &end, 10);
    if (eq != std::string::npos && StartsWithNoCase(line, "Language=")) {
      // strtoul stops at the comma by itself: "Language=0409,en" gives 0x0409, which is 1033.
      data.LanguageId = static_cast<uint16_t>(std::strtoul(line.c_str() + eq + 1, nullptr, 16));
    } else if (eq > 0 && end == line.c_str() + eq && index >= 0 && index < 0x10000) {
      data.Texts.emplace_back(static_cast<int>(index), line.substr(eq + 1));
    } else {
      Damaged("its Texts section holds \"" + line + "\", which is no text of the setup's");
    }
  }
}

TUninstallData ParseUninstallData(std::string_view text) {
  const std::vector<TSection> sections = ReadSections(text);
  TUninstallData data;
  const TSection* general = Find(sections, "General");
  // Tells a ProgramName without a value from no such line at all. The first is accepted, and
  // RemoveIconEntry then has nothing to do.
  bool named = false;
  for (const TEntry& e : Entries(general)) {
    if (SameText(e.Name, "ProgramName")) {
      data.ProgramName = e.Value;
      named = true;
    } else if (SameText(e.Name, "AfterUninstall")) {
      data.AfterUninstall = e.Value;
    } else if (SameText(e.Name, "AfterUninstallParamString")) {
      data.AfterUninstallParamString = e.Value;
    } else if (SameText(e.Name, "View")) {
      data.Native = e.Value == "64";
    }
  }
  if (!named) Damaged("it has no ProgramName in a [General] section: it is no uninstall data file");
  data.Files = Paths(Find(sections, "Files"), "Files");
  data.Folders = Paths(Find(sections, "Folders"), "Folders");

  for (const TEntry& e : Entries(Find(sections, "Registry"))) {
    TRegistryItem item = KeyItem(e.Name, "Registry");
    item.WholeKey = e.Value == "*";
    // An entry without an equals sign has an empty value and so names the key's default value.
    if (!item.WholeKey) item.ValueName = e.Value;
    data.Registry.push_back(std::move(item));
  }

  data.SharedFiles = Paths(Find(sections, "Shared Files"), "Shared Files");
  // Sections of this version; earlier uninstallers skip them, as they skip any they do not know.
  if (const TSection* written = Find(sections, "Registry Written")) {
    // The section's presence alone sets this, even when it is empty: the setup then wrote no
    // values, and RemoveRegistryKeys takes each value it finds for someone else's.
    data.KnowsWrittenValues = true;
    for (const std::string& line : written->Lines) data.Written.push_back(ValueItem(line, "Registry Written"));
  }
  // Every value that the setup INF recorded to remove; [Registry] holds only one a key.
  if (const TSection* values = Find(sections, "Registry Values"))
    for (const std::string& line : values->Lines) data.Registry.push_back(ValueItem(line, "Registry Values"));
  if (const TSection* before = Find(sections, "Registry Before"))
    for (const std::string& line : before->Lines) data.Before.push_back(BeforeItem(line));

  // What the setup INF did beyond the registry: INI files and entries, COM servers.
  data.IniFilesMade = Paths(Find(sections, "Ini Files Made"), "Ini Files Made");
  if (const TSection* entries = Find(sections, "Ini Entries"))
    for (const std::string& line : entries->Lines) data.IniEntries.push_back(IniEntryItem(line));
  if (const TSection* servers = Find(sections, "COM Servers"))
    for (const std::string& line : servers->Lines) data.ComServers.push_back(ComServerItem(line));
  if (const TSection* texts = Find(sections, "Texts")) ReadTexts(*texts, data);

  for (const TEntry& e : Entries(Find(sections, "UninstallKey"))) {
    const bool user = StartsWithNoCase(e.Name, "HKEY_CURRENT_USER\\");
    const std::string root = user ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\";
    const std::string prefix = root + kUninstallKeyRoot + "\\";
    const std::string product = StartsWithNoCase(e.Name, prefix) ? e.Name.substr(prefix.size()) : std::string();
    // RemoveRegistrations deletes this key, so it must be exactly one entry of the list: an empty
    // name would be the list itself, and a further backslash a key inside an entry.
    if (product.empty() || product.find('\\') != std::string::npos)
      Damaged("its UninstallKey section names \"" + e.Name + "\", which is no entry of the list of installed programs");
    data.UninstallKeys.push_back({user, e.Name.substr(root.size())});
  }
  return data;
}

}  // namespace sx
