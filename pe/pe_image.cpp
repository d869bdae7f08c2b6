/*
 * Opens a PE32 image through a stream, checks its headers and lists its resources without loading
 * the whole file. The constructors run ParseHeaders, which extends head_ step by step as each
 * header tells where the next one ends, fills sections_ and then calls ReadResourceTree. That step
 * needs the finished section list, because RvaToOffset uses it to turn addresses into file
 * offsets. A resource ends up either with its bytes in Data or with a Ref into the source stream,
 * and TResourceStream hides the difference from readers. ReadAt does the reading from the source
 * and moves its position, even in const methods.
 */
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

// Several directory entries may point at the same subdirectory, so a small tree can unfold into a
// huge number of leaves; this limits the list.
constexpr size_t kMaxResources = 100000;

TSection SectionOf(const TSectionHeader& h) {
  TSection s;
  s.Name.assign(h.Name.data(), h.Name.size());
  // The name field is padded with zeros but has no terminator when full. Cutting at the first zero
  // turns ".rsrc" with three padding bytes into five characters and leaves an eight-character name
  // whole.
  s.Name.resize(std::strlen(s.Name.c_str()));
  s.VirtualSize = h.VirtualSize;
  s.VirtualAddress = h.VirtualAddress;
  s.RawSize = h.SizeOfRawData;
  s.RawOffset = h.PointerToRawData;
  s.Characteristics = h.Characteristics;
  return s;
}

// A read-only stream over bytes it owns.
class TOwnedBytes : public TCustomMemoryStream {
 public:
  // The stream points into its own member, so the bytes must be moved there first and the object
  // must stay at its address; TPeImage keeps it on the heap for that.
  explicit TOwnedBytes(std::string bytes) : bytes_(std::move(bytes)) {
    SetPointer(bytes_.data(), static_cast<int64_t>(bytes_.size()));
  }
  int32_t Write(const void*, int32_t) override { return 0; }

 private:
  std::string bytes_;
};

// Little-endian fields of the resource tree, read through a window of the file: the tree of a
// setup program lies in the same section as its package, which is not read for it.
class TTreeReader {
 public:
  // Base is where the tree starts in the file. Positions passed to the other methods count from
  // there, as the offsets inside the tree do.
  TTreeReader(TStream& source, uint64_t base, uint32_t size) : source_(source), base_(base), size_(size) {}
  uint32_t Size() const { return size_; }
  template <typename Record>
  Record Load(uint64_t at) {
    // Gathered byte by byte into a local buffer, so a record may straddle two windows.
    std::array<char, Record::kSize> bytes;
    Copy(at, bytes.data(), bytes.size());
    return Record::Load(std::string_view(bytes.data(), bytes.size()), 0);
  }
  uint16_t U16(uint64_t at) {
    char bytes[sizeof(uint16_t)];
    Copy(at, bytes, sizeof bytes);
    return le::Load<uint16_t>(bytes);
  }

 private:
  static constexpr uint64_t kWindow = 1 << 16;
  void Copy(uint64_t at, char* out, size_t count) {
    // The bounds check for all reads of the tree; Byte relies on it and has none.
    if (at + count > size_) Bad("the file ends inside its headers or resources");
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(Byte(at + i));
  }
  uint8_t Byte(uint64_t at) {
    if (window_.empty() || at < windowStart_ || at >= windowStart_ + window_.size()) {
      // Windows start at multiples of 64 KiB and the last one is cut at the end of the tree: in a
      // tree of 70100 bytes, position 70000 loads 4564 bytes from 65536 on.
      windowStart_ = at / kWindow * kWindow;
      window_.resize(static_cast<size_t>(std::min<uint64_t>(kWindow, size_ - windowStart_)));
      ReadAt(source_, base_ + windowStart_, window_.data(), window_.size());
    }
    return static_cast<uint8_t>(window_[static_cast<size_t>(at - windowStart_)]);
  }
  TStream& source_;
  uint64_t base_;
  uint32_t size_;
  std::string window_;
  uint64_t windowStart_ = 0;
};

}  // namespace

// Exactly Count bytes at Offset of Source, else EPeFormatError.
void ReadAt(TStream& source, uint64_t offset, void* buffer, size_t count) {
  if (source.Seek(static_cast<int64_t>(offset), soFromBeginning) != static_cast<int64_t>(offset))
    Bad("the file ends inside its headers or resources");
  char* out = static_cast<char*>(buffer);
  while (count > 0) {
    // Read takes a 32-bit count and may return less than asked, hence pieces of at most 1 MiB and
    // a loop until everything has come.
    const int32_t n = source.Read(out, static_cast<int32_t>(std::min<size_t>(count, 1 << 20)));
    if (n <= 0) Bad("the file ends inside its headers or resources");
    out += n;
    count -= static_cast<size_t>(n);
  }
}

// Upper-cases a to z only; other bytes are widened unchanged. An empty name gives the same value
// as the number 0, since an empty Name is what marks a number.
TResourceId TResourceId::Named(const std::string& name) {
  TResourceId id;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    id.Name.push_back(static_cast<char16_t>(u >= 'a' && u <= 'z' ? u - 32 : u));
  }
  return id;
}

// For messages, not for comparing: different names can print alike, because characters outside
// ASCII become question marks.
std::string TResourceId::ToString() const {
  if (!IsName()) return "#" + std::to_string(Id);
  std::string s;
  for (char16_t c : Name) s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

// owned_ is declared before source_ and so is set first. Moving the image later leaves the stream
// where it is on the heap, which keeps source_ and the Refs of the resources valid.
TPeImage::TPeImage(std::string bytes) : owned_(std::make_unique<TOwnedBytes>(std::move(bytes))), source_(owned_.get()) {
  ParseHeaders();
}

TPeImage::TPeImage(TStream& image) : source_(&image) { ParseHeaders(); }

// Makes head_ hold the first Size bytes, reading only those it lacks: after 4096, asking for 5000
// reads 904 more. Asking beyond the end of the file is no error here; head_ then ends where the
// file does.
void TPeImage::ReadHead(uint64_t size) {
  // Real headers take a few KiB; more is a damaged file, not a reason to read it all.
  constexpr uint64_t kMaxHeaders = 16 << 20;
  size = std::min(size, fileSize_);
  if (size <= head_.size()) return;
  if (size > kMaxHeaders) Bad("headers larger than 16 MiB");
  const size_t had = head_.size();
  head_.resize(static_cast<size_t>(size));
  ReadAt(*source_, had, head_.data() + had, head_.size() - had);
}

void TPeImage::ParseHeaders() {
  const int64_t size = source_->Size();
  fileSize_ = size < 0 ? 0 : static_cast<uint64_t>(size);
  ReadHead(4096);
  // A reference, not a copy: it sees the bytes that the later ReadHead calls add.
  const std::string& b = head_;
  if (b.size() < TDosHeader::kSize) Bad("not a Windows program (no MZ header)");
  const TDosHeader dos = TDosHeader::Load(b, 0);
  if (dos.e_magic != kDosSignature) Bad("not a Windows program (no MZ header)");
  peOffset_ = dos.e_lfanew;
  const uint32_t fileHeaderOffset = peOffset_ + kPeSignatureSize;
  ReadHead(uint64_t(fileHeaderOffset) + TFileHeader::kSize);
  if (LoadField<uint32_t>(b, peOffset_) != kPeSignature) Bad("not a PE image (no PE signature)");
  const TFileHeader fileHeader = TFileHeader::Load(b, fileHeaderOffset);
  if (fileHeader.Machine != kMachineI386) Bad("not a 32-bit x86 image");
  const uint32_t sectionCount = fileHeader.NumberOfSections;
  isDll_ = (fileHeader.Characteristics & kFileDll) != 0;
  optionalOffset_ = fileHeaderOffset + TFileHeader::kSize;
  // The table's place follows from the size that the file header states, not from the size of the
  // known fields. With the PE signature at 0x80 the optional header starts at 0x98; a stated size
  // of 0xE0 puts the table at 0x178, and five sections end it at 0x240.
  sectionTableOffset_ = optionalOffset_ + fileHeader.SizeOfOptionalHeader;
  const uint64_t sectionTableEnd = sectionTableOffset_ + uint64_t(sectionCount) * TSectionHeader::kSize;
  ReadHead(sectionTableEnd);
  if (LoadField<uint16_t>(b, optionalOffset_) != kPe32Magic) Bad("not a PE32 image (optional header magic)");
  if (fileHeader.SizeOfOptionalHeader < TOptionalHeader32::kSize) Bad("optional header too short");
  // The fixed fields first: they say how many directories follow, which must fit the header.
  const TOptionalHeader32 optional = TOptionalHeader32::TRecord::Load(b, optionalOffset_);
  sectionAlignment_ = optional.SectionAlignment;
  fileAlignment_ = optional.FileAlignment;
  sizeOfHeaders_ = optional.SizeOfHeaders;
  constexpr uint32_t kMaxFileAlignment = 0x10000;
  // A power of two shares no bit with the number below it: 0x200 & 0x1FF is 0, while 0x300 & 0x2FF
  // is 0x200 and is refused. A section alignment of zero already fails as smaller than the file
  // alignment.
  if (fileAlignment_ == 0 || fileAlignment_ > kMaxFileAlignment || sectionAlignment_ < fileAlignment_ ||
      (fileAlignment_ & (fileAlignment_ - 1)) != 0 || (sectionAlignment_ & (sectionAlignment_ - 1)) != 0)
    Bad("bad section or file alignment");
  if (optional.HeldSize() > fileHeader.SizeOfOptionalHeader) Bad("data directory outside the optional header");
  directoryCount_ = optional.NumberOfRvaAndSizes;
  // When the header lists too few directories to reach this one, resourceRva_ stays 0 and the
  // image counts as having no resources.
  if (directoryCount_ > kDirectoryEntryResource) {
    const TDataDirectory resources = TOptionalHeader32::Load(b, optionalOffset_).DataDirectory[kDirectoryEntryResource];
    resourceRva_ = resources.VirtualAddress;
    resourceSize_ = resources.Size;
  }
  if (sizeOfHeaders_ > fileSize_) Bad("headers larger than the file");
  ReadHead(sizeOfHeaders_);
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const TSection s = SectionOf(TSectionHeader::Load(b, sectionTableOffset_ + uint64_t{i} * TSectionHeader::kSize));
    // Sections without raw data, such as those for zeroed variables, occupy nothing in the file,
    // so their offset is not checked.
    if (s.RawSize != 0 && static_cast<uint64_t>(s.RawOffset) + s.RawSize > fileSize_)
      Bad("section " + s.Name + " lies beyond the end of the file");
    if (s.RawSize != 0 && s.RawOffset < sectionTableEnd) Bad("section " + s.Name + " overlaps the headers");
    sections_.push_back(s);
  }
  if (sizeOfHeaders_ < sectionTableEnd) Bad("the section table is outside the headers");
  // Every address must belong to one section only.
  for (size_t i = 0; i < sections_.size(); ++i)
    for (size_t j = i + 1; j < sections_.size(); ++j) {
      const TSection& a = sections_[i];
      const TSection& c = sections_[j];
      // The larger of both sizes, because RvaToOffset accepts addresses up to RawSize even where
      // VirtualSize is smaller.
      const uint64_t aEnd = uint64_t(a.VirtualAddress) + std::max(a.VirtualSize, a.RawSize);
      const uint64_t cEnd = uint64_t(c.VirtualAddress) + std::max(c.VirtualSize, c.RawSize);
      // The first two conditions pass over empty sections. Ends are exclusive: a section from
      // 0x1000 to 0x2000 and one that starts at 0x2000 do not overlap.
      if (aEnd > a.VirtualAddress && cEnd > c.VirtualAddress && a.VirtualAddress < cEnd && c.VirtualAddress < aEnd)
        Bad("sections " + a.Name + " and " + c.Name + " overlap");
    }
  if (resourceRva_ != 0 && resourceSize_ != 0) ReadResourceTree();
}

// The resource tree: type, name and language directories, then data descriptions. The data
// is located first and checked, and only then are the small resources read.
void TPeImage::ReadResourceTree() {
  // Converting the address also checks that the whole tree lies in one section's raw data, so each
  // position inside the tree is one inside the file.
  TTreeReader tree(*source_, RvaToOffset(resourceRva_, resourceSize_), resourceSize_);
  auto readId = [&](const TResourceDirectoryEntry& entry) {
    TResourceId id;
    if (entry.NameIsString()) {
      const uint32_t at = entry.NameOffset();
      // The length counts 16-bit units, not bytes, and no terminator follows the name.
      const uint32_t length = tree.U16(at);
      const uint64_t units = uint64_t{at} + kResourceNameLengthSize;
      if (units + sizeof(char16_t) * length > tree.Size()) Bad("resource name outside the resource section");
      for (uint32_t i = 0; i < length; ++i)
        id.Name.push_back(static_cast<char16_t>(tree.U16(units + sizeof(char16_t) * i)));
      // An empty Name would turn the entry into the number 0.
      if (id.Name.empty()) Bad("empty resource name");
    } else {
      id.Id = static_cast<uint16_t>(entry.Name & 0xFFFF);
    }
    return id;
  };
  // The entries of the directory at Offset, each checked to lie inside the tree.
  auto entries = [&](uint64_t offset) {
    const uint32_t count = tree.Load<TResourceDirectory>(offset).EntryCount();
    if (offset + ResourceDirectorySize(count) > tree.Size()) Bad("resource directory outside the resource section");
    std::vector<TResourceDirectoryEntry> list;
    // The size of a directory with i entries is also the offset of entry i: the third one starts
    // 16 + 2 * 8 = 32 bytes in.
    for (uint32_t i = 0; i < count; ++i)
      list.push_back(tree.Load<TResourceDirectoryEntry>(offset + ResourceDirectorySize(i)));
    return list;
  };
  // The depth is fixed at three loops instead of recursion, so a directory that points back at
  // itself cannot keep the reader going for ever.
  for (const TResourceDirectoryEntry& typeEntry : entries(0)) {
    const TResourceId type = readId(typeEntry);
    if (!typeEntry.DataIsDirectory()) Bad("resource type entry without a directory");
    for (const TResourceDirectoryEntry& nameEntry : entries(typeEntry.OffsetToDirectory())) {
      const TResourceId name = readId(nameEntry);
      if (!nameEntry.DataIsDirectory()) Bad("resource name entry without a directory");
      for (const TResourceDirectoryEntry& languageEntry : entries(nameEntry.OffsetToDirectory())) {
        if (languageEntry.NameIsString() || languageEntry.DataIsDirectory())
          Bad("resource tree deeper than three levels");
        if (resources_.size() >= kMaxResources) Bad("implausibly many resources");
        TResource r;
        r.Type = type;
        r.Name = name;
        r.Language = static_cast<uint16_t>(languageEntry.Name);
        // The description is found by its offset in the tree, but the data it describes by an
        // address in the image, which may lie outside the tree and so goes through RvaToOffset.
        const TResourceDataEntry data = tree.Load<TResourceDataEntry>(languageEntry.OffsetToData);
        r.CodePage = data.CodePage;
        r.FileOffset = RvaToOffset(data.OffsetToData, data.Size);
        // Every resource starts out as a reference; the last loop of this method turns the small
        // ones into held data.
        r.Ref = {source_, r.FileOffset, data.Size};
        resources_.push_back(std::move(r));
      }
    }
  }

  // Each resource has bytes of its own: data shared between entries, or more data than the
  // file holds, is a damaged (or hostile) file, whose bytes would be copied many times over.
  std::vector<const TResource*> byOffset;
  uint64_t total = 0;
  for (const TResource& r : resources_)
    if (r.Ref.Size != 0) {
      // Pointers into resources_ are fine from here on, as the list no longer grows. Empty
      // resources are left out, since they have no bytes to share.
      byOffset.push_back(&r);
      total += r.Ref.Size;
    }
  if (total > fileSize_)
    Bad("the resources claim " + std::to_string(total) + " bytes of data, more than the file's " +
        std::to_string(fileSize_));
  // Once sorted by offset, comparing neighbours is enough to find an overlap: data at 100 with 50
  // bytes collides with a successor at 149 but not with one at 150.
  std::sort(byOffset.begin(), byOffset.end(),
            [](const TResource* a, const TResource* b) { return a->FileOffset < b->FileOffset; });
  for (size_t i = 1; i < byOffset.size(); ++i)
    if (byOffset[i]->FileOffset < byOffset[i - 1]->FileOffset + byOffset[i - 1]->Ref.Size)
      Bad("resources " + byOffset[i - 1]->Type.ToString() + "/" + byOffset[i - 1]->Name.ToString() + " and " +
          byOffset[i]->Type.ToString() + "/" + byOffset[i]->Name.ToString() + " share their data");

  // The small ones in memory, within a budget that keeps a hostile file from filling it.
  constexpr uint64_t kHeldBudget = 64 << 20;
  uint64_t held = 0;
  for (TResource& r : resources_) {
    // Skips instead of stopping, so that a smaller resource further on can still use what is left
    // of the budget.
    if (r.Ref.Size > kHeldResourceSize || held + r.Ref.Size > kHeldBudget) continue;
    held += r.Ref.Size;
    r.Data.resize(static_cast<size_t>(r.Ref.Size));
    ReadAt(*source_, r.Ref.Offset, r.Data.data(), r.Data.size());
    // The bytes are in Data now; a Ref left in place would make DataSize count them twice.
    r.Ref = {};
  }
}

uint32_t TPeImage::RvaToOffset(uint32_t rva, uint32_t size) const {
  for (const TSection& s : sections_) {
    // The whole range must lie in the raw bytes of a single section; the part of a section that
    // exists only in memory has no offset. With a section at 0x3000 whose 0x200 raw bytes lie at
    // file offset 0x800, address 0x3010 gives 0x810.
    if (rva >= s.VirtualAddress &&
        static_cast<uint64_t>(rva) + size <= static_cast<uint64_t>(s.VirtualAddress) + s.RawSize) {
      const uint64_t offset = uint64_t(s.RawOffset) + (rva - s.VirtualAddress);
      if (offset + size > fileSize_) break;
      return static_cast<uint32_t>(offset);
    }
  }
  Bad("address outside the sections of the file");
}

uint32_t TPeImage::StoredChecksum() const { return TOptionalHeader32::Load(head_, optionalOffset_).CheckSum; }

// Reads the file anew in pieces of up to 1 MiB, head_ included. The field itself counts as zero,
// so the result can be compared with StoredChecksum directly.
uint32_t TPeImage::Checksum() const {
  TImageChecksum sum(CheckSumFieldOffset(peOffset_));
  std::string buffer(1 << 20, '\0');
  for (uint64_t done = 0; done < fileSize_;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(fileSize_ - done, buffer.size()));
    ReadAt(*source_, done, buffer.data(), n);
    sum.Add(buffer.data(), n);
    done += n;
  }
  return sum.Value();
}

// The first match in the order of the tree decides when there are several languages. The pointer
// leads into resources_ and is good as long as that list is.
const TResource* TPeImage::FindRcData(const std::string& name) const {
  const TResourceId wanted = TResourceId::Named(name);
  for (const TResource& r : resources_)
    if (r.Type == TResourceId::Number(kRtRcData) && r.Name == wanted) return &r;
  return nullptr;
}

int32_t TResourceStream::Read(void* buffer, int32_t count) {
  const uint64_t size = resource_.DataSize();
  if (count <= 0 || position_ >= size) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), size - position_));
  const size_t held = resource_.Data.size();
  size_t done = 0;
  // A read may cross from Data into Ref. With 10 bytes held and 20 referenced, reading 6 at
  // position 8 takes 2 from Data and 4 from the start of Ref.
  if (position_ < held) {
    done = std::min(n, static_cast<size_t>(held - position_));
    std::memcpy(buffer, resource_.Data.data() + position_, done);
  }
  if (done < n)
    ReadAt(*resource_.Ref.Source, resource_.Ref.Offset + (position_ + done - held), static_cast<char*>(buffer) + done,
           n - done);
  // Moved on only after all bytes have arrived, so a ReadAt that throws leaves the position as it
  // was.
  position_ += n;
  return static_cast<int32_t>(n);
}

int64_t TResourceStream::Seek(int64_t offset, uint16_t origin) {
  const int64_t size = static_cast<int64_t>(resource_.DataSize());
  // Any origin other than the first two counts from the end. The result is held between 0 and the
  // size: with 30 bytes, -5 from the end gives 25 and 40 from the beginning gives 30.
  int64_t target = origin == soFromBeginning ? offset
                   : origin == soFromCurrent ? static_cast<int64_t>(position_) + offset
                                             : size + offset;
  position_ = static_cast<uint64_t>(std::clamp<int64_t>(target, 0, size));
  return static_cast<int64_t>(position_);
}

}  // namespace sx::pe
