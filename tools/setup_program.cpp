/*
 * Builds the setup executable by editing a copy of the stub's resource list and having the PE
 * image written with exactly that list. WriteSetupProgram replaces the package's resources, the
 * icon and the version resource, then has SetExecutionLevel rewrite the embedded manifest through
 * WithExecutionLevel, which finds each level with LevelValue. WriteAsInvoker takes only that last
 * step, for a program otherwise kept as it is. CheckSetupStub comes first: WriteSetupProgram does
 * not repeat its checks.
 */
#include "tools/setup_program.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "pe/icon_file.h"

namespace sx::tools {

namespace {

constexpr uint16_t kLangEnglishUs = 0x0409;

bool Is(const pe::TResource& r, uint16_t type) { return r.Type == pe::TResourceId::Number(type); }

// Where the value of the level attribute of the first requestedExecutionLevel from From on
// lies: (offset, length).
std::pair<size_t, size_t> LevelValue(const std::string& xml, size_t from = 0) {
  const size_t element = xml.find("requestedExecutionLevel", from);
  if (element == std::string::npos) return {std::string::npos, 0};
  const size_t close = xml.find('>', element);
  // The search is case-sensitive, so it passes over the "Level" in the element's own name, and
  // close keeps it inside this tag. xml[at - 1] exists because at lies behind element.
  for (size_t at = xml.find("level", element); at != std::string::npos && at < close; at = xml.find("level", at + 5)) {
    // The attribute itself, not part of another name.
    if (!std::isspace(static_cast<unsigned char>(xml[at - 1]))) continue;
    size_t p = at + 5;
    while (p < xml.size() && std::isspace(static_cast<unsigned char>(xml[p]))) ++p;
    if (p >= xml.size() || xml[p] != '=') continue;
    ++p;
    while (p < xml.size() && std::isspace(static_cast<unsigned char>(xml[p]))) ++p;
    if (p >= xml.size() || (xml[p] != '"' && xml[p] != '\'')) continue;
    // The value ends at the same kind of quote that opened it. For level="asInvoker" the result is
    // the offset of the "a" and the length 9, without the quotes.
    const size_t end = xml.find(xml[p], p + 1);
    if (end == std::string::npos) break;
    return {p + 1, end - p - 1};
  }
  return {std::string::npos, 0};
}

}  // namespace

void CheckSetupStub(const pe::TPeImage& stub, const std::filesystem::path& path) {
  const std::string where = path.string() + ": ";
  if (stub.IsDll())
    throw EBadInput(where + "is a DLL, not a setup stub: name sxstub.exe of the win32 build with --stub");
  if (!stub.FindRcData(kStubMarker))
    throw EBadInput(where + "is not a setup stub (it carries no " + kStubMarker +
                    " resource): name sxstub.exe of the win32 build with --stub");
  // The marker alone does not tell the two apart: a finished setup program starts from the stub's
  // resources and so normally carries it as well.
  if (stub.FindRcData("SX_STORAGE"))
    throw EBadInput(where + "is a setup program that already carries a package, not the stub: name the stub itself");
}

bool DecodesSolid(const pe::TPeImage& stub) {
  const pe::TResource* marker = stub.FindRcData(kStubMarker);
  if (!marker) return false;
  pe::TResourceStream data(*marker);
  std::string text(static_cast<size_t>(marker->DataSize()), '\0');
  data.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
  return text.find("solid") != std::string::npos;
}

pe::TVersionInfo VersionInfoOf(const TManifest& m) {
  pe::TVersionInfo info;
  info.FileVersion = info.ProductVersion = pe::NumericVersion(m.DisplayVersion);
  info.Language = kLangEnglishUs;
  auto add = [&](const char* key, const std::string& value) {
    // An empty value gets no entry at all, rather than an empty string in the version resource.
    if (!value.empty()) info.Strings.emplace_back(key, value);
  };
  add("CompanyName", m.Publisher);
  add("FileDescription", m.Description.empty() ? m.Messages[0] : m.Description);
  add("FileVersion", m.DisplayVersion);
  add("LegalCopyright", m.Copyright);
  add("ProductName", m.Messages[1]);
  add("ProductVersion", m.DisplayVersion);
  return info;
}

std::string ExecutionLevel(const std::string& xml) {
  const auto [at, length] = LevelValue(xml);
  return at == std::string::npos ? std::string() : xml.substr(at, length);
}

std::string WithExecutionLevel(const std::string& xml, const std::string& level) {
  std::string out = xml;
  bool found = false;
  // Every one: a second element that still asked for more would keep the program elevated.
  for (auto [at, length] = LevelValue(out); at != std::string::npos; std::tie(at, length) = LevelValue(out, at)) {
    // The next search starts at the new value, behind this element's name, so it cannot find the
    // same element again. The offset stays right when the length changes, as from
    // "requireAdministrator" (20) to "asInvoker" (9).
    out.replace(at, length, level);
    found = true;
  }
  if (!found) throw EBadInput("the stub's embedded manifest asks for no execution level (requestedExecutionLevel)");
  return out;
}

void WriteSetupProgram(const pe::TPeImage& stub, const TManifest& m, const std::vector<pe::TResource>& package,
                       TStream& out) {
  std::vector<pe::TResource> resources = stub.Resources();
  for (const pe::TResource& change : package) {
    // Compares type and name but not language, so a stub resource in another language cannot
    // survive beside its replacement. If the package holds two entries of one type and name, the
    // last one wins.
    std::erase_if(resources, [&](const pe::TResource& r) { return r.Type == change.Type && r.Name == change.Name; });
    resources.push_back(change);
  }
  if (!m.Icon.empty()) pe::ReplaceProgramIcon(resources, m.Icon);

  // Removes version resources in every language, including one that came with the package, so that
  // the one built from the manifest is the only one.
  std::erase_if(resources, [](const pe::TResource& r) { return Is(r, pe::kRtVersion); });
  resources.push_back({pe::TResourceId::Number(pe::kRtVersion), pe::TResourceId::Number(1), kLangEnglishUs, 0,
                       pe::BuildVersionResource(VersionInfoOf(m))});

  // The program asks for elevation exactly when its package needs administrator rights.
  if (m.RequireAdmin && !SetExecutionLevel(resources, *m.RequireAdmin ? "requireAdministrator" : "asInvoker"))
    throw EBadInput("the stub carries no embedded manifest to give the execution level");
  // Written last, after the edits that can raise EBadInput, so these leave Out untouched. When
  // RequireAdmin is unset, the stub's own level stays.
  stub.WriteWithExactlyTheseResources(resources, out);
}

bool SetExecutionLevel(std::vector<pe::TResource>& resources, const std::string& level) {
  bool found = false;
  for (pe::TResource& r : resources)
    if (Is(r, pe::kRtManifest) && r.Name == pe::TResourceId::Number(1)) {
      // Raises EBadInput when this manifest names no level, so a false result means only that
      // there is no manifest under the name 1, where Windows looks for a program's own.
      r.Data = WithExecutionLevel(r.Data, level);
      found = true;
    }
  return found;
}

void WriteAsInvoker(const pe::TPeImage& program, const std::filesystem::path& path, TStream& out) {
  std::vector<pe::TResource> resources = program.Resources();
  if (!SetExecutionLevel(resources, "asInvoker"))
    throw EBadInput(path.string() + ": carries no embedded manifest to give the execution level");
  program.WriteWithExactlyTheseResources(resources, out);
}

}  // namespace sx::tools
