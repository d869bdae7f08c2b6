// The on-disk records of a PE32 image that the resource reader and writer touch, with their
// fields named as the format names them. Each record lists its fields once, in file order, and
// Load and Save walk that list: what Save writes back is byte for byte what Load read.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "pe/pe_image.h"
#include "rtl/little_endian.h"

namespace sx::pe {

// Count bytes at Offset must lie inside Bytes, else EPeFormatError.
inline void CheckInside(std::string_view bytes, uint64_t offset, uint64_t count) {
  if (offset > bytes.size() || bytes.size() - offset < count)
    throw EPeFormatError("the file ends inside its headers or resources");
}

// One little-endian field, checked as a record is.
template <le::Integer T>
T LoadField(std::string_view bytes, uint64_t offset) {
  CheckInside(bytes, offset, sizeof(T));
  return le::Load<T>(bytes.data() + offset);
}

namespace detail {

class TFieldLoader {
 public:
  explicit TFieldLoader(const char* p) : p_(p) {}
  template <le::Integer T>
  void operator()(T& field) {
    field = le::Load<T>(p_);
    p_ += sizeof(T);
  }
  template <typename T, size_t N>
  void operator()(std::array<T, N>& fields) {
    for (T& field : fields) (*this)(field);
  }

 private:
  const char* p_;
};

class TFieldSaver {
 public:
  explicit TFieldSaver(char* p) : p_(p) {}
  template <le::Integer T>
  void operator()(const T& field) {
    le::Store(p_, field);
    p_ += sizeof(T);
  }
  template <typename T, size_t N>
  void operator()(const std::array<T, N>& fields) {
    for (const T& field : fields) (*this)(field);
  }

 private:
  char* p_;
};

}  // namespace detail

// The bytes that Record's fields take.
template <typename Record>
constexpr uint32_t FieldBytes() {
  Record r{};
  uint32_t size = 0;
  Record::Fields(r, [&](const auto& field) { size += sizeof(field); });
  return size;
}

// Where Member lies within Record.
template <typename Record, typename M>
constexpr uint32_t FieldOffset(M Record::*member) {
  Record r{};
  uint32_t at = 0, found = UINT32_MAX;
  Record::Fields(r, [&](const auto& field) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, M>)
      if (&field == &(r.*member)) found = at;
    at += sizeof(field);
  });
  return found;
}

// Load and Save for a record that lists its fields in a static Fields(record, visit).
template <typename Record>
struct TRecord {
  static Record Load(std::string_view bytes, uint64_t offset) {
    static_assert(FieldBytes<Record>() == Record::kSize);
    CheckInside(bytes, offset, Record::kSize);
    Record r{};
    detail::TFieldLoader loader(bytes.data() + offset);
    Record::Fields(r, loader);
    return r;
  }
  // Bytes grow (zero-filled) to take the record.
  void Save(std::string& bytes, size_t offset) const {
    if (bytes.size() < offset + Record::kSize) bytes.resize(offset + Record::kSize, '\0');
    detail::TFieldSaver saver(bytes.data() + offset);
    Record::Fields(static_cast<const Record&>(*this), saver);
  }
};

inline constexpr uint16_t kDosSignature = 0x5A4D;     // "MZ"
inline constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0", before the file header
inline constexpr uint32_t kPeSignatureSize = 4;

// The real-mode header that opens every image; e_lfanew says where the PE headers are.
struct TDosHeader : TRecord<TDosHeader> {
  static constexpr uint32_t kSize = 64;
  uint16_t e_magic, e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp, e_csum, e_ip, e_cs, e_lfarlc,
      e_ovno;
  std::array<uint16_t, 4> e_res;
  uint16_t e_oemid, e_oeminfo;
  std::array<uint16_t, 10> e_res2;
  uint32_t e_lfanew;

  template <typename R, typename F>
  static constexpr void Fields(R& r, F&& f) {
    f(r.e_magic), f(r.e_cblp), f(r.e_cp), f(r.e_crlc), f(r.e_cparhdr), f(r.e_minalloc), f(r.e_maxalloc), f(r.e_ss);
    f(r.e_sp), f(r.e_csum), f(r.e_ip), f(r.e_cs), f(r.e_lfarlc), f(r.e_ovno), f(r.e_res), f(r.e_oemid);
    f(r.e_oeminfo), f(r.e_res2), f(r.e_lfanew);
  }
};

inline constexpr uint16_t kMachineI386 = 0x14C;
inline constexpr uint16_t kFileExecutableImage = 0x0002, kFileRelocsStripped = 0x0001, kFile32BitMachine = 0x0100,
                          kFileDll = 0x2000;

// The COFF file header, after the PE signature.
struct TFileHeader : TRecord<TFileHeader> {
  static constexpr uint32_t kSize = 20;
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;

  template <typename R, typename F>
  static constexpr void Fields(R& r, F&& f) {
    f(r.Machine), f(r.NumberOfSections), f(r.TimeDateStamp), f(r.PointerToSymbolTable), f(r.NumberOfSymbols);
    f(r.SizeOfOptionalHeader), f(r.Characteristics);
  }
};

struct TDataDirectory {
  uint32_t VirtualAddress;
  uint32_t Size;
};

inline constexpr uint16_t kPe32Magic = 0x10B;
inline constexpr uint16_t kSubsystemWindowsGui = 2;
inline constexpr uint32_t kNumberOfDirectoryEntries = 16;
inline constexpr uint32_t kDirectoryEntryResource = 2, kDirectoryEntrySecurity = 4;

// The PE32 optional header: kSize bytes of fixed fields, then NumberOfRvaAndSizes data
// directories (of which the first kNumberOfDirectoryEntries are read and written).
struct TOptionalHeader32 : TRecord<TOptionalHeader32> {
  static constexpr uint32_t kSize = 96;
  uint16_t Magic;
  uint8_t MajorLinkerVersion, MinorLinkerVersion;
  uint32_t SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint, BaseOfCode, BaseOfData, ImageBase;
  uint32_t SectionAlignment, FileAlignment;
  uint16_t MajorOperatingSystemVersion, MinorOperatingSystemVersion;
  uint16_t MajorImageVersion, MinorImageVersion;
  uint16_t MajorSubsystemVersion, MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage, SizeOfHeaders, CheckSum;
  uint16_t Subsystem, DllCharacteristics;
  uint32_t SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
  std::array<TDataDirectory, kNumberOfDirectoryEntries> DataDirectory;

  template <typename R, typename F>
  static constexpr void Fields(R& r, F&& f) {
    f(r.Magic), f(r.MajorLinkerVersion), f(r.MinorLinkerVersion), f(r.SizeOfCode), f(r.SizeOfInitializedData);
    f(r.SizeOfUninitializedData), f(r.AddressOfEntryPoint), f(r.BaseOfCode), f(r.BaseOfData), f(r.ImageBase);
    f(r.SectionAlignment), f(r.FileAlignment), f(r.MajorOperatingSystemVersion), f(r.MinorOperatingSystemVersion);
    f(r.MajorImageVersion), f(r.MinorImageVersion), f(r.MajorSubsystemVersion), f(r.MinorSubsystemVersion);
    f(r.Win32VersionValue), f(r.SizeOfImage), f(r.SizeOfHeaders), f(r.CheckSum), f(r.Subsystem);
    f(r.DllCharacteristics), f(r.SizeOfStackReserve), f(r.SizeOfStackCommit), f(r.SizeOfHeapReserve);
    f(r.SizeOfHeapCommit), f(r.LoaderFlags), f(r.NumberOfRvaAndSizes);
  }

  // The directories that the header holds, as many as it has room for.
  uint32_t DirectoryCount() const { return std::min(NumberOfRvaAndSizes, kNumberOfDirectoryEntries); }
  // The bytes that the fixed fields and the directories held take.
  uint32_t HeldSize() const { return kSize + kDirectorySize * DirectoryCount(); }
  // The fixed fields, then the directories held (Bytes must hold them).
  static TOptionalHeader32 Load(std::string_view bytes, uint64_t offset);
  void Save(std::string& bytes, size_t offset) const;

  static constexpr uint32_t kDirectorySize = 8;
};

inline TOptionalHeader32 TOptionalHeader32::Load(std::string_view bytes, uint64_t offset) {
  TOptionalHeader32 r = TRecord::Load(bytes, offset);
  for (uint32_t i = 0; i < r.DirectoryCount(); ++i) {
    const uint64_t at = offset + kSize + uint64_t{kDirectorySize} * i;
    r.DataDirectory[i] = {LoadField<uint32_t>(bytes, at), LoadField<uint32_t>(bytes, at + 4)};
  }
  return r;
}

inline void TOptionalHeader32::Save(std::string& bytes, size_t offset) const {
  TRecord::Save(bytes, offset);
  for (uint32_t i = 0; i < DirectoryCount(); ++i) {
    const size_t at = offset + kSize + size_t{kDirectorySize} * i;
    le::StoreAt(bytes, at, DataDirectory[i].VirtualAddress);
    le::StoreAt(bytes, at + 4, DataDirectory[i].Size);
  }
}

inline constexpr uint32_t kCheckSumOffset = FieldOffset(&TOptionalHeader32::CheckSum);  // within the optional header

inline constexpr uint32_t kSectionCntInitializedData = 0x00000040, kSectionCntUninitializedData = 0x00000080,
                          kSectionMemRead = 0x40000000;

struct TSectionHeader : TRecord<TSectionHeader> {
  static constexpr uint32_t kSize = 40;
  std::array<char, 8> Name;
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;

  template <typename R, typename F>
  static constexpr void Fields(R& r, F&& f) {
    f(r.Name), f(r.VirtualSize), f(r.VirtualAddress), f(r.SizeOfRawData), f(r.PointerToRawData);
    f(r.PointerToRelocations), f(r.PointerToLinenumbers), f(r.NumberOfRelocations), f(r.NumberOfLinenumbers);
    f(r.Characteristics);
  }
};

// A directory of the resource tree; its entries follow it, the named ones first.
struct TResourceDirectory : TRecord<TResourceDirectory> {
  static constexpr uint32_t kSize = 16;
  uint32_t Characteristics;
  uint32_t TimeDateStamp;
  uint16_t MajorVersion, MinorVersion;
  uint16_t NumberOfNamedEntries, NumberOfIdEntries;

  template <typename R, typename F>
  static constexpr void Fields(R& r, F&& f) {
    f(r.Characteristics), f(r.TimeDateStamp), f(r.MajorVersion), f(r.MinorVersion), f(r.NumberOfNamedEntries);
    f(r.NumberOfIdEntries);
  }
  uint32_t EntryCount() const { return uint32_t{NumberOfNamedEntries} + NumberOfIdEntries; }
};

// One entry of a resource directory: a number or the offset of a name, and the offset of a
// directory one level down or of a data entry. Offsets count from the start of the tree.
struct TResourceDirectoryEntry : TRecord<TResourceDirectoryEntry> {
  static constexpr uint32_t kSize = 8;
  static constexpr uint32_t kNameIsString = 0x80000000u;
  static constexpr uint32_t kDataIsDirectory = 0x80000000u;
  uint32_t Name;
  uint32_t OffsetToData;

  template <typename R, typename F>
  static constexpr void Fields(R& r, F&& f) {
    f(r.Name), f(r.OffsetToData);
  }
  bool NameIsString() const { return (Name & kNameIsString) != 0; }
  uint32_t NameOffset() const { return Name & ~kNameIsString; }
  bool DataIsDirectory() const { return (OffsetToData & kDataIsDirectory) != 0; }
  uint32_t OffsetToDirectory() const { return OffsetToData & ~kDataIsDirectory; }
};

// A name in the tree: its length in UTF-16 code units, then the units (not terminated).
inline constexpr uint32_t kResourceNameLengthSize = 2;

// Where a directory of Count entries ends, counted from its start.
constexpr uint64_t ResourceDirectorySize(uint64_t count) {
  return TResourceDirectory::kSize + count * TResourceDirectoryEntry::kSize;
}

// A resource's bytes: OffsetToData is an address in the image (not an offset in the tree).
struct TResourceDataEntry : TRecord<TResourceDataEntry> {
  static constexpr uint32_t kSize = 16;
  uint32_t OffsetToData;
  uint32_t Size;
  uint32_t CodePage;
  uint32_t Reserved;

  template <typename R, typename F>
  static constexpr void Fields(R& r, F&& f) {
    f(r.OffsetToData), f(r.Size), f(r.CodePage), f(r.Reserved);
  }
};

}  // namespace sx::pe
