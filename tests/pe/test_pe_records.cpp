/*
 * Checks the fixed-layout PE records against the format itself: first the offsets of their fields,
 * then that Load followed by Save reproduces the bytes. Random content stands in for real headers,
 * since the records copy fields without judging them. The optional header has its own test because
 * its length depends on a count stored inside it.
 */
#include "pe/pe_records.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace sx::pe {
namespace {

// Where the format puts the fields that the reader and writer use.
TEST(PeRecords, FieldsLieWhereTheFormatPutsThem) {
  struct Case {
    const char* field;
    uint32_t offset, expected;
  };
  // Offsets count from the start of each record, not of the file. The expected numbers are written
  // out, so a field inserted, dropped or resized in a record shows up here.
  const Case cases[] = {
      {"e_lfanew", FieldOffset(&TDosHeader::e_lfanew), 0x3C},
      {"NumberOfSections", FieldOffset(&TFileHeader::NumberOfSections), 2},
      {"PointerToSymbolTable", FieldOffset(&TFileHeader::PointerToSymbolTable), 8},
      {"SizeOfOptionalHeader", FieldOffset(&TFileHeader::SizeOfOptionalHeader), 16},
      {"Characteristics (file)", FieldOffset(&TFileHeader::Characteristics), 18},
      {"SizeOfInitializedData", FieldOffset(&TOptionalHeader32::SizeOfInitializedData), 8},
      {"ImageBase", FieldOffset(&TOptionalHeader32::ImageBase), 28},
      {"SectionAlignment", FieldOffset(&TOptionalHeader32::SectionAlignment), 32},
      {"FileAlignment", FieldOffset(&TOptionalHeader32::FileAlignment), 36},
      {"MajorSubsystemVersion", FieldOffset(&TOptionalHeader32::MajorSubsystemVersion), 48},
      {"SizeOfImage", FieldOffset(&TOptionalHeader32::SizeOfImage), 56},
      {"SizeOfHeaders", FieldOffset(&TOptionalHeader32::SizeOfHeaders), 60},
      {"CheckSum", kCheckSumOffset, 64},
      {"Subsystem", FieldOffset(&TOptionalHeader32::Subsystem), 68},
      {"NumberOfRvaAndSizes", FieldOffset(&TOptionalHeader32::NumberOfRvaAndSizes), 92},
      {"SizeOfRawData", FieldOffset(&TSectionHeader::SizeOfRawData), 16},
      {"PointerToRawData", FieldOffset(&TSectionHeader::PointerToRawData), 20},
      {"Characteristics (section)", FieldOffset(&TSectionHeader::Characteristics), 36},
      {"NumberOfNamedEntries", FieldOffset(&TResourceDirectory::NumberOfNamedEntries), 12},
      {"NumberOfIdEntries", FieldOffset(&TResourceDirectory::NumberOfIdEntries), 14},
      {"OffsetToData (entry)", FieldOffset(&TResourceDirectoryEntry::OffsetToData), 4},
      {"CodePage", FieldOffset(&TResourceDataEntry::CodePage), 8},
  };
  for (const Case& c : cases) EXPECT_EQ(c.offset, c.expected) << c.field;
}

// The same seed gives the same bytes, so a failure can be repeated.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// Save writes back exactly the bytes Load read, at any offset, and touches nothing around them.
template <typename Record>
void ExpectSameBytesBack(uint32_t seed) {
  // Leaves 3 bytes before the record and 7 after it. The odd offset also shows that the record
  // needs no alignment.
  const std::string original = RandomBytes(Record::kSize + 10, seed);
  const Record r = Record::Load(original, 3);
  // A uniform filler makes a write outside the record visible on both sides.
  std::string copy(original.size(), '\x5A');
  r.Save(copy, 3);
  EXPECT_EQ(copy.substr(3, Record::kSize), original.substr(3, Record::kSize));
  EXPECT_EQ(copy.substr(0, 3), std::string(3, '\x5A'));
  EXPECT_EQ(copy.substr(3 + Record::kSize), std::string(7, '\x5A'));
  // One step past the last position that fits: a 40-byte record in 50 bytes may start at 10, while
  // 11 would need a 51st byte.
  EXPECT_THROW(Record::Load(original, original.size() - Record::kSize + 1), EPeFormatError);
  // Adding the record's size to this offset would wrap round to a small number, so a check written
  // as offset plus size would let it through.
  EXPECT_THROW(Record::Load(original, UINT64_MAX), EPeFormatError);
}

TEST(PeRecords, EachRecordSavesTheBytesItLoaded) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    ExpectSameBytesBack<TDosHeader>(seed);
    ExpectSameBytesBack<TFileHeader>(seed);
    ExpectSameBytesBack<TSectionHeader>(seed);
    ExpectSameBytesBack<TResourceDirectory>(seed);
    ExpectSameBytesBack<TResourceDirectoryEntry>(seed);
    ExpectSameBytesBack<TResourceDataEntry>(seed);
  }
}

// The optional header carries as many data directories as it says, up to sixteen.
TEST(PeRecords, OptionalHeaderReadsAndWritesTheDirectoriesItHolds) {
  // No directories, the smallest count that includes the resource entry, the full table, and a
  // claim beyond it.
  for (const uint32_t count : {0u, 3u, 16u, 40u}) {
    SCOPED_TRACE(count);
    std::string bytes = RandomBytes(TOptionalHeader32::kSize + 16 * TOptionalHeader32::kDirectorySize + 4, count);
    // Replaces the random bytes at this place, so that the count under test decides how much is
    // held.
    le::StoreAt(bytes, FieldOffset(&TOptionalHeader32::NumberOfRvaAndSizes), count);
    const TOptionalHeader32 header = TOptionalHeader32::Load(bytes, 0);
    const uint32_t held = std::min(count, 16u);
    EXPECT_EQ(header.DirectoryCount(), held);
    EXPECT_EQ(header.HeldSize(), TOptionalHeader32::kSize + 8 * held);
    if (held > kDirectoryEntryResource) {
      // Entry 2 of the 8-byte directories after the 96 fixed bytes; the size follows the 4-byte
      // address, which gives 96 + 16 + 4 = 116.
      EXPECT_EQ(header.DataDirectory[kDirectoryEntryResource].Size, le::LoadAt<uint32_t>(bytes, 96 + 8 * 2 + 4));
    }
    std::string copy(bytes.size(), '\0');
    header.Save(copy, 0);
    // For 40 this also shows that the count is written back as it was read, although 16 entries
    // are held.
    EXPECT_EQ(copy.substr(0, header.HeldSize()), bytes.substr(0, header.HeldSize()));
    // Save must stop at HeldSize. With 16 entries that is 96 + 128 = 224, and the 4 spare bytes at
    // the end remain zero.
    EXPECT_EQ(copy.substr(header.HeldSize()), std::string(bytes.size() - header.HeldSize(), '\0'));
  }
}

TEST(PeRecords, DirectoryEntryFlagsSplitFromTheirOffsets) {
  // Both fields carry a flag above an offset, and the accessors must return the offset without it.
  // In the leaf below, the same field is a plain number, here a language.
  const TResourceDirectoryEntry named{
      {}, TResourceDirectoryEntry::kNameIsString | 0x120, TResourceDirectoryEntry::kDataIsDirectory | 0x18};
  EXPECT_TRUE(named.NameIsString());
  EXPECT_EQ(named.NameOffset(), 0x120u);
  EXPECT_TRUE(named.DataIsDirectory());
  EXPECT_EQ(named.OffsetToDirectory(), 0x18u);
  const TResourceDirectoryEntry leaf{{}, 1033, 0x40};
  EXPECT_FALSE(leaf.NameIsString());
  EXPECT_FALSE(leaf.DataIsDirectory());
  // A 16-byte directory and three 8-byte entries: 40 bytes.
  EXPECT_EQ(ResourceDirectorySize(3), 16u + 3 * 8);
}

}  // namespace
}  // namespace sx::pe
