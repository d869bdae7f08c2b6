#include "pe/pe_image.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

namespace sx::pe {

namespace {

// Offsets within the headers of a PE32 image.
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kOptMagic = 0, kOptSizeOfInitializedData = 8, kOptSectionAlignment = 32,
                   kOptFileAlignment = 36, kOptSizeOfImage = 56, kOptSizeOfHeaders = 60, kOptCheckSum = 64,
                   kOptNumberOfRvaAndSizes = 92, kOptDataDirectory = 96;
constexpr uint32_t kDirResource = 2, kDirSecurity = 4;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint32_t kRsrcCharacteristics = 0x40000040;  // initialised data, readable
constexpr uint32_t kEmptyCharacteristics = 0x40000080;  // uninitialised data, readable
constexpr size_t kMaxResources = 100000;

[[noreturn]] void Bad(const std::string& what) { throw EPeFormatError(what); }

constexpr uint32_t kPageSize = 4096;

uint32_t Align(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Bounds-checked little-endian access to a byte string.
uint32_t Get(const std::string& b, uint64_t offset, int size) {
  if (offset + static_cast<uint64_t>(size) > b.size()) Bad("the file ends inside its headers or resources");
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[static_cast<size_t>(offset) + i]);
  return v;
}
uint32_t U16(const std::string& b, uint64_t offset) { return Get(b, offset, 2); }
uint32_t U32(const std::string& b, uint64_t offset) { return Get(b, offset, 4); }

void Put(std::string& b, size_t offset, uint32_t value, int size) {
  if (offset + static_cast<size_t>(size) > b.size()) b.resize(offset + static_cast<size_t>(size), '\0');
  for (int i = 0; i < size; ++i) b[offset + i] = static_cast<char>(value >> (8 * i));
}
void Put16(std::string& b, size_t offset, uint32_t v) { Put(b, offset, v, 2); }
void Put32(std::string& b, size_t offset, uint32_t v) { Put(b, offset, v, 4); }

// Windows orders named entries by their UTF-16 code units, then numbered ones by number.
bool IdLess(const TResourceId& a, const TResourceId& b) {
  if (a.IsName() != b.IsName()) return a.IsName();
  return a.IsName() ? a.Name < b.Name : a.Id < b.Id;
}

void WriteSectionHeader(std::string& b, size_t at, const TSection& s) {
  std::string name = s.Name.substr(0, 8);
  name.resize(8, '\0');
  std::memcpy(b.data() + at, name.data(), 8);
  Put32(b, at + 8, s.VirtualSize);
  Put32(b, at + 12, s.VirtualAddress);
  Put32(b, at + 16, s.RawSize);
  Put32(b, at + 20, s.RawOffset);
  Put32(b, at + 24, 0);
  Put32(b, at + 28, 0);
  Put32(b, at + 32, 0);
  Put32(b, at + 36, s.Characteristics);
}

// The resource section for these resources, to be placed at SectionRva. Layout: directory
// tables, then name strings, then data descriptions, then the data, each item 8-aligned.
std::string BuildResourceSection(std::vector<TResource> resources, uint32_t sectionRva) {
  std::sort(resources.begin(), resources.end(), [](const TResource& a, const TResource& b) {
    if (!(a.Type == b.Type)) return IdLess(a.Type, b.Type);
    if (!(a.Name == b.Name)) return IdLess(a.Name, b.Name);
    return a.Language < b.Language;
  });
  struct TNameGroup {
    TResourceId name;
    std::vector<const TResource*> languages;
  };
  struct TTypeGroup {
    TResourceId type;
    std::vector<TNameGroup> names;
  };
  std::vector<TTypeGroup> types;
  for (const TResource& r : resources) {
    if (types.empty() || !(types.back().type == r.Type)) types.push_back({r.Type, {}});
    auto& names = types.back().names;
    if (names.empty() || !(names.back().name == r.Name)) names.push_back({r.Name, {}});
    names.back().languages.push_back(&r);
  }

  // Sizes of the directory area first, so that every offset is known before writing.
  uint32_t dirSize = 16 + 8 * static_cast<uint32_t>(types.size());
  for (const auto& t : types) {
    dirSize += 16 + 8 * static_cast<uint32_t>(t.names.size());
    for (const auto& n : t.names) dirSize += 16 + 8 * static_cast<uint32_t>(n.languages.size());
  }
  std::string out(dirSize, '\0');
  uint32_t nextDir = 0;
  std::vector<std::tuple<size_t, const TResource*>> leaves;  // entry field to patch, resource
  std::vector<std::tuple<size_t, const TResourceId*>> names;  // entry field to patch, name

  auto writeDirectory = [&](size_t count, size_t named) {
    const uint32_t at = nextDir;
    Put16(out, at + 12, static_cast<uint32_t>(named));
    Put16(out, at + 14, static_cast<uint32_t>(count - named));
    nextDir += 16 + 8 * static_cast<uint32_t>(count);
    return at;
  };
  auto countNamed = [](const auto& items, auto idOf) {
    return static_cast<size_t>(std::count_if(items.begin(), items.end(), [&](const auto& x) { return idOf(x).IsName(); }));
  };
  auto writeId = [&](size_t field, const TResourceId& id) {
    if (id.IsName())
      names.emplace_back(field, &id);
    else
      Put32(out, field, id.Id);
  };

  const uint32_t root = writeDirectory(types.size(), countNamed(types, [](const TTypeGroup& t) -> const TResourceId& { return t.type; }));
  for (size_t ti = 0; ti < types.size(); ++ti) {
    const TTypeGroup& t = types[ti];
    const size_t typeEntry = root + 16 + 8 * ti;
    writeId(typeEntry, t.type);
    const uint32_t typeDir = writeDirectory(t.names.size(), countNamed(t.names, [](const TNameGroup& n) -> const TResourceId& { return n.name; }));
    Put32(out, typeEntry + 4, 0x80000000u | typeDir);
    for (size_t ni = 0; ni < t.names.size(); ++ni) {
      const TNameGroup& n = t.names[ni];
      const size_t nameEntry = typeDir + 16 + 8 * ni;
      writeId(nameEntry, n.name);
      const uint32_t nameDir = writeDirectory(n.languages.size(), 0);
      Put32(out, nameEntry + 4, 0x80000000u | nameDir);
      for (size_t li = 0; li < n.languages.size(); ++li) {
        const size_t langEntry = nameDir + 16 + 8 * li;
        Put32(out, langEntry, n.languages[li]->Language);
        leaves.emplace_back(langEntry + 4, n.languages[li]);
      }
    }
  }

  for (auto& [field, id] : names) {
    const size_t at = out.size();
    Put32(out, field, 0x80000000u | static_cast<uint32_t>(at));
    Put16(out, at, static_cast<uint32_t>(id->Name.size()));
    for (size_t i = 0; i < id->Name.size(); ++i) Put16(out, at + 2 + 2 * i, id->Name[i]);
  }
  out.resize(Align(static_cast<uint32_t>(out.size()), 8), '\0');

  std::vector<size_t> descriptions;
  for (auto& [field, resource] : leaves) {
    descriptions.push_back(out.size());
    Put32(out, field, static_cast<uint32_t>(out.size()));
    out.resize(out.size() + 16, '\0');
  }
  for (size_t i = 0; i < leaves.size(); ++i) {
    const TResource& r = *std::get<1>(leaves[i]);
    const size_t at = out.size();
    Put32(out, descriptions[i], sectionRva + static_cast<uint32_t>(at));
    Put32(out, descriptions[i] + 4, static_cast<uint32_t>(r.Data.size()));
    Put32(out, descriptions[i] + 8, r.CodePage);
    out += r.Data;
    out.resize(Align(static_cast<uint32_t>(out.size()), 8), '\0');
  }
  return out;
}

}  // namespace

TResourceId TResourceId::Named(const std::string& name) {
  TResourceId id;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    id.Name.push_back(static_cast<char16_t>(u >= 'a' && u <= 'z' ? u - 32 : u));
  }
  return id;
}

std::string TResourceId::ToString() const {
  if (!IsName()) return "#" + std::to_string(Id);
  std::string s;
  for (char16_t c : Name) s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

TPeImage::TPeImage(std::string bytes) : bytes_(std::move(bytes)) { ParseHeaders(); }

void TPeImage::ParseHeaders() {
  const std::string& b = bytes_;
  if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') Bad("not a Windows program (no MZ header)");
  peOffset_ = U32(b, 0x3C);
  if (U32(b, peOffset_) != 0x00004550) Bad("not a PE image (no PE signature)");
  const uint32_t fileHeader = peOffset_ + 4;
  if (U16(b, fileHeader) != 0x14C) Bad("not a 32-bit x86 image");
  const uint32_t sectionCount = U16(b, fileHeader + 2);
  const uint32_t optionalSize = U16(b, fileHeader + 16);
  isDll_ = (U16(b, fileHeader + 18) & 0x2000) != 0;
  optionalOffset_ = fileHeader + kFileHeaderSize;
  if (U16(b, optionalOffset_ + kOptMagic) != kPe32Magic) Bad("not a PE32 image (optional header magic)");
  if (optionalSize < kOptDataDirectory) Bad("optional header too short");
  sectionAlignment_ = U32(b, optionalOffset_ + kOptSectionAlignment);
  fileAlignment_ = U32(b, optionalOffset_ + kOptFileAlignment);
  sizeOfHeaders_ = U32(b, optionalOffset_ + kOptSizeOfHeaders);
  if (fileAlignment_ == 0 || fileAlignment_ > 0x10000 || sectionAlignment_ < fileAlignment_ ||
      (fileAlignment_ & (fileAlignment_ - 1)) != 0 || (sectionAlignment_ & (sectionAlignment_ - 1)) != 0)
    Bad("bad section or file alignment");
  const uint32_t directories = U32(b, optionalOffset_ + kOptNumberOfRvaAndSizes);
  if (kOptDataDirectory + 8 * static_cast<uint64_t>(std::min<uint32_t>(directories, 16)) > optionalSize)
    Bad("data directory outside the optional header");
  directoryCount_ = directories;
  if (directories > kDirResource) {
    resourceRva_ = U32(b, optionalOffset_ + kOptDataDirectory + 8 * kDirResource);
    resourceSize_ = U32(b, optionalOffset_ + kOptDataDirectory + 8 * kDirResource + 4);
  }
  if (sizeOfHeaders_ > b.size()) Bad("headers larger than the file");
  sectionTableOffset_ = optionalOffset_ + optionalSize;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint64_t at = sectionTableOffset_ + static_cast<uint64_t>(i) * kSectionHeaderSize;
    U32(b, at + kSectionHeaderSize - 4);  // the whole header is inside the file
    TSection s;
    s.Name.assign(b.data() + at, 8);
    s.Name.resize(std::strlen(s.Name.c_str()));
    s.VirtualSize = U32(b, at + 8);
    s.VirtualAddress = U32(b, at + 12);
    s.RawSize = U32(b, at + 16);
    s.RawOffset = U32(b, at + 20);
    s.Characteristics = U32(b, at + 36);
    if (s.RawSize != 0 && static_cast<uint64_t>(s.RawOffset) + s.RawSize > b.size())
      Bad("section " + s.Name + " lies beyond the end of the file");
    if (s.RawSize != 0 && s.RawOffset < sectionTableOffset_ + uint64_t(sectionCount) * kSectionHeaderSize)
      Bad("section " + s.Name + " overlaps the headers");
    sections_.push_back(s);
  }
  if (sizeOfHeaders_ < sectionTableOffset_ + uint64_t(sectionCount) * kSectionHeaderSize)
    Bad("the section table is outside the headers");
  // Every address must belong to one section only.
  for (size_t i = 0; i < sections_.size(); ++i)
    for (size_t j = i + 1; j < sections_.size(); ++j) {
      const TSection& a = sections_[i];
      const TSection& c = sections_[j];
      const uint64_t aEnd = uint64_t(a.VirtualAddress) + std::max(a.VirtualSize, a.RawSize);
      const uint64_t cEnd = uint64_t(c.VirtualAddress) + std::max(c.VirtualSize, c.RawSize);
      if (aEnd > a.VirtualAddress && cEnd > c.VirtualAddress && a.VirtualAddress < cEnd && c.VirtualAddress < aEnd)
        Bad("sections " + a.Name + " and " + c.Name + " overlap");
    }
  if (resourceRva_ == 0 || resourceSize_ == 0) return;

  // The resource tree: type, name and language directories, then data descriptions.
  const uint32_t base = RvaToOffset(resourceRva_, resourceSize_);
  const std::string tree = b.substr(base, resourceSize_);
  auto readId = [&](uint32_t field) {
    TResourceId id;
    if (field & 0x80000000u) {
      const uint32_t at = field & 0x7FFFFFFFu;
      const uint32_t length = U16(tree, at);
      if (at + 2 + 2ull * length > tree.size()) Bad("resource name outside the resource section");
      for (uint32_t i = 0; i < length; ++i) id.Name.push_back(static_cast<char16_t>(U16(tree, at + 2 + 2 * i)));
      if (id.Name.empty()) Bad("empty resource name");
    } else {
      id.Id = static_cast<uint16_t>(field & 0xFFFF);
    }
    return id;
  };
  auto entries = [&](uint32_t dir) {
    const uint32_t count = U16(tree, dir + 12) + U16(tree, dir + 14);
    if (dir + 16 + 8ull * count > tree.size()) Bad("resource directory outside the resource section");
    return count;
  };
  const uint32_t typeCount = entries(0);
  for (uint32_t t = 0; t < typeCount; ++t) {
    const uint32_t typeEntry = 16 + 8 * t;
    const TResourceId type = readId(U32(tree, typeEntry));
    const uint32_t typeDir = U32(tree, typeEntry + 4);
    if (!(typeDir & 0x80000000u)) Bad("resource type entry without a directory");
    const uint32_t nameCount = entries(typeDir & 0x7FFFFFFFu);
    for (uint32_t n = 0; n < nameCount; ++n) {
      const uint32_t nameEntry = (typeDir & 0x7FFFFFFFu) + 16 + 8 * n;
      const TResourceId name = readId(U32(tree, nameEntry));
      const uint32_t nameDir = U32(tree, nameEntry + 4);
      if (!(nameDir & 0x80000000u)) Bad("resource name entry without a directory");
      const uint32_t langCount = entries(nameDir & 0x7FFFFFFFu);
      for (uint32_t l = 0; l < langCount; ++l) {
        const uint32_t langEntry = (nameDir & 0x7FFFFFFFu) + 16 + 8 * l;
        const uint32_t language = U32(tree, langEntry);
        const uint32_t description = U32(tree, langEntry + 4);
        if ((language & 0x80000000u) || (description & 0x80000000u)) Bad("resource tree deeper than three levels");
        if (resources_.size() >= kMaxResources) Bad("implausibly many resources");
        TResource r;
        r.Type = type;
        r.Name = name;
        r.Language = static_cast<uint16_t>(language);
        const uint32_t rva = U32(tree, description), size = U32(tree, description + 4);
        r.CodePage = U32(tree, description + 8);
        r.Data = b.substr(RvaToOffset(rva, size), size);
        resources_.push_back(std::move(r));
      }
    }
  }
}

uint32_t TPeImage::RvaToOffset(uint32_t rva, uint32_t size) const {
  for (const TSection& s : sections_) {
    if (rva >= s.VirtualAddress && static_cast<uint64_t>(rva) + size <= static_cast<uint64_t>(s.VirtualAddress) + s.RawSize) {
      const uint64_t offset = uint64_t(s.RawOffset) + (rva - s.VirtualAddress);
      if (offset + size > bytes_.size()) break;
      return static_cast<uint32_t>(offset);
    }
  }
  Bad("address outside the sections of the file");
}

uint32_t TPeImage::StoredChecksum() const { return U32(bytes_, optionalOffset_ + kOptCheckSum); }

std::optional<std::string> TPeImage::FindRcData(const std::string& name) const {
  const TResourceId wanted = TResourceId::Named(name);
  for (const TResource& r : resources_)
    if (r.Type == TResourceId::Number(kRtRcData) && r.Name == wanted) return r.Data;
  return std::nullopt;
}

std::string TPeImage::WithResources(const std::vector<TResource>& changes) const {
  std::vector<TResource> merged = resources_;
  for (const TResource& c : changes) {
    auto same = std::find_if(merged.begin(), merged.end(), [&](const TResource& r) {
      return r.Type == c.Type && r.Name == c.Name && r.Language == c.Language;
    });
    if (same != merged.end())
      *same = c;
    else
      merged.push_back(c);
  }
  return WithExactlyTheseResources(merged);
}

std::string TPeImage::WithExactlyTheseResources(const std::vector<TResource>& merged) const {
  if (directoryCount_ <= kDirResource) Bad("the image has no entry for resources in its data directory");

  std::string out = bytes_;
  std::vector<TSection> sections = sections_;
  uint32_t rawEnd = sizeOfHeaders_;
  uint64_t virtualEnd = 0;
  size_t last = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].RawSize != 0) rawEnd = std::max(rawEnd, sections[i].RawOffset + sections[i].RawSize);
    const uint64_t end = uint64_t(sections[i].VirtualAddress) + std::max(sections[i].VirtualSize, sections[i].RawSize);
    if (end >= virtualEnd) {
      virtualEnd = end;
      last = i;
    }
  }
  if (virtualEnd > 0x7FFF0000u) Bad("image too large to take another section");
  // A signature no longer matches the changed file: it goes with its overlay bytes.
  const bool hasSecurity = directoryCount_ > kDirSecurity;
  const uint32_t securityOffset = hasSecurity ? U32(out, optionalOffset_ + kOptDataDirectory + 8 * kDirSecurity) : 0;
  std::string overlay = out.size() > rawEnd ? out.substr(rawEnd) : std::string();
  if (securityOffset != 0 && securityOffset >= rawEnd && securityOffset - rawEnd <= overlay.size())
    overlay.resize(securityOffset - rawEnd);

  // The tree's own section is rewritten where it stands when it is the last one; otherwise the
  // new tree goes into a section added at the end.
  size_t target = sections.size();
  for (size_t i = 0; i < sections.size() && resourceRva_ != 0; ++i)
    if (resourceRva_ >= sections[i].VirtualAddress && resourceRva_ < sections[i].VirtualAddress + std::max(sections[i].VirtualSize, 1u))
      target = i;
  const bool inPlace = target != sections.size() && target == last && sections[target].RawSize != 0 &&
                       sections[target].VirtualAddress >= sizeOfHeaders_ &&
                       sections[target].RawOffset + sections[target].RawSize == rawEnd;
  TSection rsrc;
  uint32_t oldRawSize = 0;
  uint32_t keptEnd = rawEnd;
  if (inPlace) {
    rsrc = sections[target];
    oldRawSize = rsrc.RawSize;
  } else {
    const size_t headerEnd = sectionTableOffset_ + (sections.size() + 1) * kSectionHeaderSize;
    uint32_t firstRaw = static_cast<uint32_t>(out.size());
    for (const TSection& s : sections)
      if (s.RawSize) firstRaw = std::min(firstRaw, s.RawOffset);
    if (headerEnd > sizeOfHeaders_ || headerEnd > firstRaw) Bad("no room in the headers for another section");
    if (target != sections.size()) {
      // The old tree is dead weight in every package: its bytes leave the file. Its addresses
      // stay reserved (zero-filled, as for uninitialised data), so that the sections after it
      // keep theirs; only their place in the file moves down.
      TSection& old = sections[target];
      const uint32_t from = old.RawOffset, dropped = old.RawSize;
      if (dropped != 0 && from % fileAlignment_ == 0 && dropped % fileAlignment_ == 0 && from + dropped <= rawEnd) {
        out.erase(from, dropped);
        for (TSection& s : sections)
          if (s.RawSize != 0 && s.RawOffset > from) s.RawOffset -= dropped;
        keptEnd -= dropped;
        oldRawSize = dropped;
        old.VirtualSize = std::max(old.VirtualSize, old.RawSize);
        old.RawSize = 0;
        old.RawOffset = 0;
        old.Characteristics = kEmptyCharacteristics;
      }
      old.Name = ".oldrsrc";
    }
    rsrc.Name = ".rsrc";
    rsrc.VirtualAddress = Align(std::max(static_cast<uint32_t>(virtualEnd), sizeOfHeaders_ + 1), sectionAlignment_);
    // On a page boundary of the file: a loader can then map the package's bytes from the file
    // instead of reading them all into memory of the process when the program starts.
    rsrc.RawOffset = Align(keptEnd, std::max(fileAlignment_, kPageSize));
    rsrc.Characteristics = kRsrcCharacteristics;
    target = sections.size();
    sections.push_back(rsrc);
  }
  const std::string data = BuildResourceSection(merged, rsrc.VirtualAddress);
  rsrc.VirtualSize = static_cast<uint32_t>(data.size());
  rsrc.RawSize = Align(rsrc.VirtualSize, fileAlignment_);
  sections[target] = rsrc;

  out.resize(rsrc.RawOffset, '\0');
  out += data;
  out.resize(rsrc.RawOffset + rsrc.RawSize, '\0');
  const uint32_t newRawEnd = static_cast<uint32_t>(out.size());
  out += overlay;

  const uint32_t fileHeader = peOffset_ + 4;
  Put16(out, fileHeader + 2, static_cast<uint32_t>(sections.size()));
  const uint32_t symbols = U32(out, fileHeader + 8);
  if (symbols >= rawEnd) Put32(out, fileHeader + 8, symbols - rawEnd + newRawEnd);
  for (size_t i = 0; i < sections.size(); ++i) WriteSectionHeader(out, sectionTableOffset_ + i * kSectionHeaderSize, sections[i]);
  uint32_t imageEnd = 0;
  for (const TSection& s : sections) imageEnd = std::max(imageEnd, s.VirtualAddress + std::max(s.VirtualSize, s.RawSize));
  Put32(out, optionalOffset_ + kOptSizeOfImage, Align(imageEnd, sectionAlignment_));
  const uint32_t initialised = U32(out, optionalOffset_ + kOptSizeOfInitializedData);
  Put32(out, optionalOffset_ + kOptSizeOfInitializedData, initialised - oldRawSize + rsrc.RawSize);
  Put32(out, optionalOffset_ + kOptDataDirectory + 8 * kDirResource, rsrc.VirtualAddress);
  Put32(out, optionalOffset_ + kOptDataDirectory + 8 * kDirResource + 4, rsrc.VirtualSize);
  if (hasSecurity) {
    Put32(out, optionalOffset_ + kOptDataDirectory + 8 * kDirSecurity, 0);
    Put32(out, optionalOffset_ + kOptDataDirectory + 8 * kDirSecurity + 4, 0);
  }
  Put32(out, optionalOffset_ + kOptCheckSum, ImageChecksum(out));
  return out;
}

std::string MakeResourceOnlyDll(const std::vector<TResource>& resources) {
  constexpr uint32_t kFileAlign = 0x200, kSectionAlign = 0x1000, kPe = 0x40, kOpt = kPe + 24;
  constexpr uint32_t kOptionalSize = 0xE0, kSectionTable = kOpt + kOptionalSize;
  TSection rsrc{".rsrc", 0, kSectionAlign, 0, kFileAlign, kRsrcCharacteristics};
  const std::string data = BuildResourceSection(resources, rsrc.VirtualAddress);
  rsrc.VirtualSize = static_cast<uint32_t>(data.size());
  rsrc.RawSize = Align(rsrc.VirtualSize, kFileAlign);

  std::string out(kFileAlign, '\0');
  out[0] = 'M';
  out[1] = 'Z';
  Put32(out, 0x3C, kPe);
  Put32(out, kPe, 0x00004550);
  Put16(out, kPe + 4, 0x14C);            // i386
  Put16(out, kPe + 6, 1);                // one section
  Put16(out, kPe + 20, kOptionalSize);
  Put16(out, kPe + 22, 0x2103);          // DLL, executable, 32-bit, no relocations
  Put16(out, kOpt + kOptMagic, kPe32Magic);
  Put32(out, kOpt + kOptSizeOfInitializedData, rsrc.RawSize);
  Put32(out, kOpt + 20, kSectionAlign);  // base of code
  Put32(out, kOpt + 24, kSectionAlign);  // base of data
  Put32(out, kOpt + 28, 0x10000000);     // image base
  Put32(out, kOpt + kOptSectionAlignment, kSectionAlign);
  Put32(out, kOpt + kOptFileAlignment, kFileAlign);
  Put16(out, kOpt + 40, 4);              // operating system version 4.0
  Put16(out, kOpt + 48, 4);              // subsystem version 4.0
  Put32(out, kOpt + kOptSizeOfImage, kSectionAlign + Align(rsrc.VirtualSize, kSectionAlign));
  Put32(out, kOpt + kOptSizeOfHeaders, kFileAlign);
  Put16(out, kOpt + 68, 2);              // GUI subsystem
  Put32(out, kOpt + 72, 0x100000);       // stack reserve
  Put32(out, kOpt + 76, 0x1000);         // stack commit
  Put32(out, kOpt + 80, 0x100000);       // heap reserve
  Put32(out, kOpt + 84, 0x1000);         // heap commit
  Put32(out, kOpt + kOptNumberOfRvaAndSizes, 16);
  Put32(out, kOpt + kOptDataDirectory + 8 * kDirResource, rsrc.VirtualAddress);
  Put32(out, kOpt + kOptDataDirectory + 8 * kDirResource + 4, rsrc.VirtualSize);
  WriteSectionHeader(out, kSectionTable, rsrc);
  out += data;
  out.resize(rsrc.RawOffset + rsrc.RawSize, '\0');
  Put32(out, kOpt + kOptCheckSum, ImageChecksum(out));
  return out;
}

uint32_t ImageChecksum(const std::string& bytes) {
  uint32_t checksumField = 0;
  if (bytes.size() >= 0x40) {
    const uint32_t pe = U32(bytes, 0x3C);
    checksumField = pe + 24 + kOptCheckSum;
  }
  uint64_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    if (i == checksumField || i == checksumField + 2) continue;
    uint32_t word = static_cast<uint8_t>(bytes[i]);
    if (i + 1 < bytes.size()) word |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + bytes.size());
}

}  // namespace sx::pe
