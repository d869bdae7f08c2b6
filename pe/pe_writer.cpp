// Writing images: the resource section laid out anew around the other sections, the checksum
// brought up to date, and modules that hold nothing but resources.
#include "pe/pe_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <tuple>

#include "pe/pe_layout.h"
#include "pe/pe_records.h"

namespace sx::pe {

namespace {

// Windows orders named entries by their UTF-16 code units, then numbered ones by number.
bool IdLess(const TResourceId& a, const TResourceId& b) {
  if (a.IsName() != b.IsName()) return a.IsName();
  return a.IsName() ? a.Name < b.Name : a.Id < b.Id;
}

// A section written anew: no relocations or line numbers, which images do not carry.
void WriteSectionHeader(std::string& b, size_t at, const TSection& s) {
  TSectionHeader h{};
  std::copy_n(s.Name.begin(), std::min<size_t>(s.Name.size(), h.Name.size()), h.Name.begin());
  h.VirtualSize = s.VirtualSize;
  h.VirtualAddress = s.VirtualAddress;
  h.SizeOfRawData = s.RawSize;
  h.PointerToRawData = s.RawOffset;
  h.Characteristics = s.Characteristics;
  h.Save(b, at);
}

// Writes an image in order while summing its checksum, then sets the checksum field.
class TImageWriter {
 public:
  TImageWriter(TStream& out, uint64_t checksumField)
      : out_(out), start_(out.Position()), sum_(checksumField), field_(checksumField) {}
  void Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    sum_.Add(p, size);
    written_ += size;
    while (size > 0) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(size, 1 << 20));
      out_.WriteBuffer(p, n);
      p += n;
      size -= static_cast<size_t>(n);
    }
  }
  void Write(const std::string& bytes) { Write(bytes.data(), bytes.size()); }
  void Zeros(uint64_t count) {
    const std::string zeros(static_cast<size_t>(std::min<uint64_t>(count, 1 << 16)), '\0');
    for (uint64_t left = count; left > 0; left -= std::min<uint64_t>(left, zeros.size()))
      Write(zeros.data(), static_cast<size_t>(std::min<uint64_t>(left, zeros.size())));
  }
  void Copy(const TDataRef& ref) {
    if (!ref.Source || ref.Size == 0) return;
    std::string buffer(static_cast<size_t>(std::min<uint64_t>(ref.Size, 1 << 20)), '\0');
    for (uint64_t done = 0; done < ref.Size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(ref.Size - done, buffer.size()));
      ReadAt(*ref.Source, ref.Offset + done, buffer.data(), n);
      Write(buffer.data(), n);
      done += n;
    }
  }
  // The checksum into its field; the stream is left at the image's end.
  void Finish() {
    const int64_t end = out_.Position();
    uint8_t value[4];
    le::Store(value, sum_.Value());
    out_.Seek(start_ + static_cast<int64_t>(field_), soFromBeginning);
    out_.WriteBuffer(value, sizeof value);
    out_.Seek(end, soFromBeginning);
  }

 private:
  TStream& out_;
  int64_t start_;
  TImageChecksum sum_;
  uint64_t field_;
  uint64_t written_ = 0;

 public:
  uint64_t Written() const { return written_; }
};

// The resource section for these resources, to be placed at SectionRva. Layout: directory
// tables, then name strings, then data descriptions (all in Head), then the data of each
// resource in Order, each item 8-aligned.
struct TSectionLayout {
  std::string Head;
  std::vector<const TResource*> Order;
  uint32_t Size = 0;

  void WriteTo(TImageWriter& w) const {
    w.Write(Head);
    uint64_t at = Head.size();
    for (const TResource* r : Order) {
      w.Write(r->Data);
      w.Copy(r->Ref);
      at += r->DataSize();
      w.Zeros(Align8(at) - at);
      at = Align8(at);
    }
  }
  static uint64_t Align8(uint64_t v) { return (v + 7) / 8 * 8; }
};

// The tree's three levels: types, their names, the names' languages, each in the order the
// format asks (names before numbers, each ascending).
struct TNameGroup {
  TResourceId name;
  std::vector<const TResource*> languages;
};
struct TTypeGroup {
  TResourceId type;
  std::vector<TNameGroup> names;
};

std::vector<TTypeGroup> GroupResources(const std::vector<TResource>& unsorted) {
  std::vector<const TResource*> resources;
  for (const TResource& r : unsorted) resources.push_back(&r);
  std::stable_sort(resources.begin(), resources.end(), [](const TResource* a, const TResource* b) {
    if (!(a->Type == b->Type)) return IdLess(a->Type, b->Type);
    if (!(a->Name == b->Name)) return IdLess(a->Name, b->Name);
    return a->Language < b->Language;
  });
  std::vector<TTypeGroup> types;
  for (const TResource* r : resources) {
    if (types.empty() || !(types.back().type == r->Type)) types.push_back({r->Type, {}});
    auto& names = types.back().names;
    if (names.empty() || !(names.back().name == r->Name)) names.push_back({r->Name, {}});
    names.back().languages.push_back(r);
  }
  return types;
}

// The directories of the tree, written into Out (which they fill): Leaves gets each language
// entry with its resource, Names each entry whose name is placed after the directories (with
// the name, which stays Types').
struct TDirectories {
  std::string Out;
  std::vector<std::tuple<size_t, const TResource*>> Leaves;
  std::vector<std::tuple<size_t, const TResourceId*>> Names;
};

TDirectories WriteDirectories(const std::vector<TTypeGroup>& types) {
  // Sizes of the directory area first, so that every offset is known before writing.
  uint64_t dirSize = ResourceDirectorySize(types.size());
  for (const auto& t : types) {
    dirSize += ResourceDirectorySize(t.names.size());
    for (const auto& n : t.names) dirSize += ResourceDirectorySize(n.languages.size());
  }
  TDirectories d;
  std::string& out = d.Out;
  out.assign(static_cast<size_t>(dirSize), '\0');
  uint32_t nextDir = 0;
  auto writeDirectory = [&](size_t count, size_t named) {
    const uint32_t at = nextDir;
    TResourceDirectory directory{};
    directory.NumberOfNamedEntries = static_cast<uint16_t>(named);
    directory.NumberOfIdEntries = static_cast<uint16_t>(count - named);
    directory.Save(out, at);
    nextDir += static_cast<uint32_t>(ResourceDirectorySize(count));
    return at;
  };
  auto entryAt = [](uint32_t directory, size_t index) { return directory + ResourceDirectorySize(index); };
  auto countNamed = [](const auto& items, auto idOf) {
    return static_cast<size_t>(
        std::count_if(items.begin(), items.end(), [&](const auto& x) { return idOf(x).IsName(); }));
  };
  // An entry pointing one level down; a name is placed after the directories, when its offset is known.
  auto writeEntry = [&](size_t at, const TResourceId& id, uint32_t directory) {
    if (id.IsName()) d.Names.emplace_back(at, &id);
    const TResourceDirectoryEntry entry{
        {}, id.IsName() ? 0u : id.Id, TResourceDirectoryEntry::kDataIsDirectory | directory};
    entry.Save(out, at);
  };

  const uint32_t root =
      writeDirectory(types.size(), countNamed(types, [](const TTypeGroup& t) -> const TResourceId& { return t.type; }));
  for (size_t ti = 0; ti < types.size(); ++ti) {
    const TTypeGroup& t = types[ti];
    const uint32_t typeDir = writeDirectory(
        t.names.size(), countNamed(t.names, [](const TNameGroup& n) -> const TResourceId& { return n.name; }));
    writeEntry(entryAt(root, ti), t.type, typeDir);
    for (size_t ni = 0; ni < t.names.size(); ++ni) {
      const TNameGroup& n = t.names[ni];
      const uint32_t nameDir = writeDirectory(n.languages.size(), 0);
      writeEntry(entryAt(typeDir, ni), n.name, nameDir);
      for (size_t li = 0; li < n.languages.size(); ++li) d.Leaves.emplace_back(entryAt(nameDir, li), n.languages[li]);
    }
  }
  return d;
}

// The names after the directories, each entry that carries one pointed at it; then 8-aligned.
void PlaceNames(TDirectories& d) {
  std::string& out = d.Out;
  for (auto& [entry, id] : d.Names) {
    const size_t at = out.size();
    TResourceDirectoryEntry named = TResourceDirectoryEntry::Load(out, entry);
    named.Name = TResourceDirectoryEntry::kNameIsString | static_cast<uint32_t>(at);
    named.Save(out, entry);
    static_assert(kResourceNameLengthSize == sizeof(uint16_t));
    le::StoreAt(out, at, static_cast<uint16_t>(id->Name.size()));
    for (char16_t c : id->Name) le::Append(out, static_cast<uint16_t>(c));
  }
  out.resize(Align(static_cast<uint32_t>(out.size()), 8), '\0');
}

TSectionLayout BuildResourceSection(const std::vector<TResource>& unsorted, uint32_t sectionRva) {
  const std::vector<TTypeGroup> types = GroupResources(unsorted);  // the names point into it
  TDirectories d = WriteDirectories(types);
  PlaceNames(d);
  std::string& out = d.Out;
  // Each language entry's data description, then where each resource's data goes.
  std::vector<size_t> descriptions;
  for (auto& [entry, resource] : d.Leaves) {
    descriptions.push_back(out.size());
    const TResourceDirectoryEntry language{{}, resource->Language, static_cast<uint32_t>(out.size())};
    language.Save(out, entry);
    out.resize(out.size() + TResourceDataEntry::kSize, '\0');
  }
  TSectionLayout layout;
  uint64_t at = out.size();
  for (size_t i = 0; i < d.Leaves.size(); ++i) {
    const TResource& r = *std::get<1>(d.Leaves[i]);
    if (uint64_t(sectionRva) + at + r.DataSize() >= kMaxImageSize)
      Bad("the resources come to " + std::to_string(at + r.DataSize()) +
          " bytes or more: a 32-bit Windows loader cannot map "
          "a program of 2 GiB or more");
    const TResourceDataEntry data{
        {}, sectionRva + static_cast<uint32_t>(at), static_cast<uint32_t>(r.DataSize()), r.CodePage, 0};
    data.Save(out, descriptions[i]);
    layout.Order.push_back(&r);
    at = TSectionLayout::Align8(at + r.DataSize());
  }
  layout.Head = std::move(out);
  layout.Size = static_cast<uint32_t>(at);
  return layout;
}

}  // namespace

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

namespace {

// A stream that writes into a string, which grows as a string does.
class TStringSink : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override {
    if (position_ + static_cast<size_t>(count) > bytes_.size()) bytes_.resize(position_ + static_cast<size_t>(count));
    std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += static_cast<size_t>(count);
    return count;
  }
  int64_t Seek(int64_t offset, uint16_t origin) override {
    const int64_t base = origin == soFromBeginning ? 0
                         : origin == soFromCurrent ? static_cast<int64_t>(position_)
                                                   : static_cast<int64_t>(bytes_.size());
    position_ = static_cast<size_t>(std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(bytes_.size())));
    return static_cast<int64_t>(position_);
  }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
  size_t position_ = 0;
};

}  // namespace

std::string TPeImage::WithExactlyTheseResources(const std::vector<TResource>& resources) const {
  TStringSink out;
  WriteWithExactlyTheseResources(resources, out);
  return out.Take();
}

// What of the file is kept before the new tree: [HeadEnd, KeptEnd) less Dropped, the old tree's
// bytes where they leave the file.
struct TPeImage::TRewrite {
  std::string Head;
  std::vector<TSection> Sections;
  uint32_t HeadEnd = 0;  // the headers written anew end here
  uint32_t RawEnd = 0;   // the sections' bytes end here
  uint64_t VirtualEnd = 0;
  size_t Last = 0;  // the section that ends last in memory
  uint64_t OverlaySize = 0;
  struct TRange {
    uint64_t From = 0, Size = 0;
  } Dropped;
  TSection Rsrc;
  size_t Target = 0;  // the index of Rsrc in Sections
  uint32_t OldRawSize = 0;
  uint32_t KeptEnd = 0;
  TSectionLayout Layout;
  uint64_t RawSize = 0;  // of the new tree in the file
};

void TPeImage::WriteWithExactlyTheseResources(const std::vector<TResource>& merged, TStream& stream) const {
  WriteRewrite(PlanRewrite(merged), stream);
}

TPeImage::TRewrite TPeImage::PlanRewrite(const std::vector<TResource>& merged) const {
  if (directoryCount_ <= kDirectoryEntryResource) Bad("the image has no entry for resources in its data directory");
  TRewrite plan;
  // The headers written anew: up to the first section's bytes, when one lies inside them.
  plan.HeadEnd = sizeOfHeaders_;
  for (const TSection& s : sections_)
    if (s.RawSize) plan.HeadEnd = std::min(plan.HeadEnd, s.RawOffset);
  plan.Head = head_.substr(0, plan.HeadEnd);
  plan.Sections = sections_;
  plan.RawEnd = sizeOfHeaders_;
  for (size_t i = 0; i < plan.Sections.size(); ++i) {
    const TSection& s = plan.Sections[i];
    if (s.RawSize != 0) plan.RawEnd = std::max(plan.RawEnd, s.RawOffset + s.RawSize);
    const uint64_t end = uint64_t(s.VirtualAddress) + std::max(s.VirtualSize, s.RawSize);
    if (end >= plan.VirtualEnd) {
      plan.VirtualEnd = end;
      plan.Last = i;
    }
  }
  if (plan.VirtualEnd > kMaxImageSize) Bad("image too large to take another section");
  // A signature no longer matches the changed file: it goes with its overlay bytes.
  TOptionalHeader32 optional = TOptionalHeader32::Load(plan.Head, optionalOffset_);
  const bool hasSecurity = directoryCount_ > kDirectoryEntrySecurity;
  // The security directory's address is an offset in the file, not an address in the image.
  const uint32_t securityOffset = hasSecurity ? optional.DataDirectory[kDirectoryEntrySecurity].VirtualAddress : 0;
  plan.OverlaySize = fileSize_ > plan.RawEnd ? fileSize_ - plan.RawEnd : 0;
  if (securityOffset != 0 && securityOffset >= plan.RawEnd && securityOffset - plan.RawEnd <= plan.OverlaySize)
    plan.OverlaySize = securityOffset - plan.RawEnd;

  PlaceResourceSection(plan);
  TSection& rsrc = plan.Rsrc;
  plan.Layout = BuildResourceSection(merged, rsrc.VirtualAddress);
  rsrc.VirtualSize = plan.Layout.Size;
  plan.RawSize = (uint64_t(plan.Layout.Size) + fileAlignment_ - 1) / fileAlignment_ * fileAlignment_;
  const uint64_t newRawEnd = uint64_t(rsrc.RawOffset) + plan.RawSize;
  if (newRawEnd + plan.OverlaySize >= kMaxImageSize || uint64_t(rsrc.VirtualAddress) + plan.RawSize >= kMaxImageSize)
    Bad("the program would take " + std::to_string(newRawEnd + plan.OverlaySize) +
        " bytes: a 32-bit Windows loader cannot map a program of 2 GiB or more");
  rsrc.RawSize = static_cast<uint32_t>(plan.RawSize);
  plan.Sections[plan.Target] = rsrc;

  const uint32_t fileHeaderOffset = peOffset_ + kPeSignatureSize;
  TFileHeader fileHeader = TFileHeader::Load(plan.Head, fileHeaderOffset);
  fileHeader.NumberOfSections = static_cast<uint16_t>(plan.Sections.size());
  // COFF symbols (left by some linkers) lie after the sections and move with their end.
  if (fileHeader.PointerToSymbolTable >= plan.RawEnd)
    fileHeader.PointerToSymbolTable = static_cast<uint32_t>(fileHeader.PointerToSymbolTable - plan.RawEnd + newRawEnd);
  fileHeader.Save(plan.Head, fileHeaderOffset);
  for (size_t i = 0; i < plan.Sections.size(); ++i)
    WriteSectionHeader(plan.Head, sectionTableOffset_ + i * TSectionHeader::kSize, plan.Sections[i]);
  uint32_t imageEnd = 0;
  for (const TSection& s : plan.Sections)
    imageEnd = std::max(imageEnd, s.VirtualAddress + std::max(s.VirtualSize, s.RawSize));
  optional.SizeOfImage = Align(imageEnd, sectionAlignment_);
  optional.SizeOfInitializedData = optional.SizeOfInitializedData - plan.OldRawSize + rsrc.RawSize;
  optional.DataDirectory[kDirectoryEntryResource] = {rsrc.VirtualAddress, rsrc.VirtualSize};
  if (hasSecurity) optional.DataDirectory[kDirectoryEntrySecurity] = {0, 0};
  optional.CheckSum = 0;
  optional.Save(plan.Head, optionalOffset_);
  return plan;
}

// The tree's own section is rewritten where it stands when it is the last one; otherwise the
// new tree goes into a section added at the end.
void TPeImage::PlaceResourceSection(TRewrite& plan) const {
  std::vector<TSection>& sections = plan.Sections;
  size_t target = sections.size();
  for (size_t i = 0; i < sections.size() && resourceRva_ != 0; ++i)
    if (resourceRva_ >= sections[i].VirtualAddress &&
        resourceRva_ < sections[i].VirtualAddress + std::max(sections[i].VirtualSize, 1u))
      target = i;
  const bool inPlace = target != sections.size() && target == plan.Last && sections[target].RawSize != 0 &&
                       sections[target].VirtualAddress >= sizeOfHeaders_ &&
                       sections[target].RawOffset + sections[target].RawSize == plan.RawEnd;
  plan.KeptEnd = plan.RawEnd;
  if (inPlace) {
    plan.Rsrc = sections[target];
    plan.OldRawSize = plan.Rsrc.RawSize;
    plan.KeptEnd = plan.Rsrc.RawOffset;
    plan.Target = target;
    return;
  }
  const size_t headerEnd = sectionTableOffset_ + (sections.size() + 1) * TSectionHeader::kSize;
  uint32_t firstRaw = static_cast<uint32_t>(std::min<uint64_t>(fileSize_, UINT32_MAX));
  for (const TSection& s : sections)
    if (s.RawSize) firstRaw = std::min(firstRaw, s.RawOffset);
  if (headerEnd > sizeOfHeaders_ || headerEnd > firstRaw) Bad("no room in the headers for another section");
  if (target != sections.size()) {
    // The old tree is dead weight in every package: its bytes leave the file. Its addresses
    // stay reserved (zero-filled, as for uninitialised data), so that the sections after it
    // keep theirs; only their place in the file moves down.
    TSection& old = sections[target];
    const uint32_t from = old.RawOffset, size = old.RawSize;
    if (size != 0 && from >= plan.HeadEnd && from % fileAlignment_ == 0 && size % fileAlignment_ == 0 &&
        from + size <= plan.RawEnd) {
      plan.Dropped = {from, size};
      for (TSection& s : sections)
        if (s.RawSize != 0 && s.RawOffset > from) s.RawOffset -= size;
      plan.KeptEnd -= size;
      plan.OldRawSize = size;
      old.VirtualSize = std::max(old.VirtualSize, old.RawSize);
      old.RawSize = 0;
      old.RawOffset = 0;
      old.Characteristics = kEmptyCharacteristics;
    }
    old.Name = ".oldrsrc";
  }
  TSection& rsrc = plan.Rsrc;
  rsrc.Name = ".rsrc";
  rsrc.VirtualAddress = Align(std::max(static_cast<uint32_t>(plan.VirtualEnd), sizeOfHeaders_ + 1), sectionAlignment_);
  // On a page boundary of the file: a loader can then map the package's bytes from the file
  // instead of reading them all into memory of the process when the program starts.
  rsrc.RawOffset = Align(plan.KeptEnd, std::max(fileAlignment_, kPageSize));
  rsrc.Characteristics = kRsrcCharacteristics;
  plan.Target = sections.size();
  sections.push_back(rsrc);
}

void TPeImage::WriteRewrite(const TRewrite& plan, TStream& stream) const {
  TImageWriter w(stream, CheckSumFieldOffset(peOffset_));
  w.Write(plan.Head);
  auto keep = [&](uint64_t from, uint64_t to) {
    if (to > from) w.Copy({source_, from, to - from});
  };
  if (plan.Dropped.Size != 0) {
    keep(plan.HeadEnd, plan.Dropped.From);
    keep(plan.Dropped.From + plan.Dropped.Size, plan.RawEnd);
  } else {
    keep(plan.HeadEnd, plan.KeptEnd);
  }
  w.Zeros(plan.Rsrc.RawOffset - plan.KeptEnd);
  if (w.Written() != plan.Rsrc.RawOffset) Bad("the sections of the file cannot be laid out again");
  plan.Layout.WriteTo(w);
  w.Zeros(plan.RawSize - plan.Layout.Size);
  w.Copy({source_, plan.RawEnd, plan.OverlaySize});
  w.Finish();
}

std::string MakeResourceOnlyDll(const std::vector<TResource>& resources) {
  TStringSink out;
  WriteResourceOnlyDll(resources, out);
  return out.Take();
}

void WriteResourceOnlyDll(const std::vector<TResource>& resources, TStream& stream) {
  constexpr uint32_t kFileAlign = 0x200, kSectionAlign = 0x1000;
  // The PE headers straight after the DOS header, which carries no real-mode program.
  constexpr uint32_t kPe = TDosHeader::kSize, kFileHeader = kPe + kPeSignatureSize,
                     kOpt = kFileHeader + TFileHeader::kSize;
  constexpr uint32_t kOptionalSize =
      TOptionalHeader32::kSize + TOptionalHeader32::kDirectorySize * kNumberOfDirectoryEntries;
  constexpr uint32_t kSectionTable = kOpt + kOptionalSize;
  TSection rsrc{".rsrc", 0, kSectionAlign, 0, kFileAlign, kRsrcCharacteristics};
  const TSectionLayout layout = BuildResourceSection(resources, rsrc.VirtualAddress);
  rsrc.VirtualSize = layout.Size;
  rsrc.RawSize = Align(rsrc.VirtualSize, kFileAlign);

  std::string out(kFileAlign, '\0');
  TDosHeader dos{};
  dos.e_magic = kDosSignature;
  dos.e_lfanew = kPe;
  dos.Save(out, 0);
  le::StoreAt(out, kPe, kPeSignature);
  TFileHeader file{};
  file.Machine = kMachineI386;
  file.NumberOfSections = 1;
  file.SizeOfOptionalHeader = kOptionalSize;
  file.Characteristics = kFileDll | kFileExecutableImage | kFile32BitMachine | kFileRelocsStripped;
  file.Save(out, kFileHeader);
  TOptionalHeader32 optional{};
  optional.Magic = kPe32Magic;
  optional.SizeOfInitializedData = rsrc.RawSize;
  optional.BaseOfCode = kSectionAlign;
  optional.BaseOfData = kSectionAlign;
  optional.ImageBase = 0x10000000;
  optional.SectionAlignment = kSectionAlign;
  optional.FileAlignment = kFileAlign;
  optional.MajorOperatingSystemVersion = 4;
  optional.MajorSubsystemVersion = 4;
  optional.SizeOfImage = kSectionAlign + Align(rsrc.VirtualSize, kSectionAlign);
  optional.SizeOfHeaders = kFileAlign;
  optional.Subsystem = kSubsystemWindowsGui;
  optional.SizeOfStackReserve = 0x100000;
  optional.SizeOfStackCommit = 0x1000;
  optional.SizeOfHeapReserve = 0x100000;
  optional.SizeOfHeapCommit = 0x1000;
  optional.NumberOfRvaAndSizes = kNumberOfDirectoryEntries;
  optional.DataDirectory[kDirectoryEntryResource] = {rsrc.VirtualAddress, rsrc.VirtualSize};
  optional.Save(out, kOpt);
  WriteSectionHeader(out, kSectionTable, rsrc);
  TImageWriter w(stream, CheckSumFieldOffset(kPe));
  w.Write(out);
  layout.WriteTo(w);
  w.Zeros(rsrc.RawSize - layout.Size);
  w.Finish();
}

}  // namespace sx::pe
