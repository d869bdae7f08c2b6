/*
 * Builds small PE images in memory, parses them back with TPeImage and compares resources,
 * sections and checksums, then does the same for the icon and version formats that travel inside
 * resources. Most inputs start from Sample and MakeResourceOnlyDll; helpers then patch bytes at
 * fixed header offsets, which hold because that writer puts the PE header at 0x40. Damaged input
 * may parse or raise EPeFormatError, and another exception fails the test. Random generators have
 * fixed seeds, so a failing round comes back on the next run.
 */
#include "pe/pe_image.h"

#include <gtest/gtest.h>

#include "pe/icon_file.h"
#include "pe/version_info.h"
#include "rtl/little_endian.h"
#include "rtl/stream.h"

#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <set>

namespace sx::pe {
namespace {

// The language is part of a resource's identity. With the neutral default, a second Rc of the same
// name replaces the first; with another language it is added beside it.
TResource Rc(const std::string& name, std::string data, uint16_t language = kLangNeutral) {
  return {TResourceId::Number(kRtRcData), TResourceId::Named(name), language, 0, std::move(data)};
}

// The mix matters: numbered and named types, numbered and named names, empty data, a nonzero code
// page and several languages. Tests compare against its size, so a new entry must not collide with
// the names they add, such as EXTRA or BIG.
std::vector<TResource> Sample() {
  return {
      Rc("SX_STORAGE", std::string(1000, 's')),
      Rc("CLIENT_DLL", "client"),
      Rc("DIALOGS", ""),
      {TResourceId::Number(kRtManifest), TResourceId::Number(1), 1033, 0, "<assembly/>"},
      {TResourceId::Number(kRtDialog), TResourceId::Named("DLG_NOTIFY"), 1033, 1252, "dialog"},
      {TResourceId::Named("CUSTOM"), TResourceId::Number(7), 7, 0, "x"},
  };
}

// The bytes of RCDATA Name wherever they lie, or nothing.
std::optional<std::string> RcData(const TPeImage& image, const std::string& name) {
  const TResource* r = image.FindRcData(name);
  if (!r) return std::nullopt;
  std::string data(static_cast<size_t>(r->DataSize()), '\0');
  // Reading through the stream rather than from Data gives the same bytes for a resource held in
  // memory and for one that still lies in its source stream.
  TResourceStream s(*r);
  s.ReadBuffer(data.data(), static_cast<int32_t>(data.size()));
  return data;
}

// Ignores the language and returns the first match. The pointer leads into the image's own list,
// so the image must outlive it.
const TResource* Find(const TPeImage& image, const TResourceId& type, const TResourceId& name) {
  for (const TResource& r : image.Resources())
    if (r.Type == type && r.Name == name) return &r;
  return nullptr;
}

// A section after the resources, as linkers put the relocations there.
std::string WithTrailingSection(std::string image) {
  // One byte is enough for the header's position because it is 0x40 in these images; a position of
  // 256 or more would be cut short.
  const uint32_t pe = static_cast<uint8_t>(image[0x3C]);
  // The signature and file header take 4 + 20 bytes and the optional header with sixteen
  // directories 0xE0, so the section table starts at 0x40 + 24 + 0xE0 = 0x138. The second entry
  // then fills 0x160 to 0x188, still ahead of the section data at 0x200, and can be written
  // without moving anything.
  const size_t sections = pe + 24 + 0xE0;
  const size_t at = sections + 40;
  std::string header(40, '\0');
  std::memcpy(header.data(), ".reloc\0\0", 8);
  auto put32 = [&](size_t off, uint32_t v) { le::StoreAt(header, off, v); };
  // The next free page after the resource section, which starts at 0x1000. A virtual size of 0x700
  // rounds up to one page and gives 0x2000. The 16-bit load suffices because the sample's section
  // is far below 64 KiB.
  const uint32_t va = 0x1000 + (le::LoadAt<uint16_t>(image, sections + 8) + 0xFFF) / 0x1000 * 0x1000;
  put32(8, 16);
  put32(12, va);
  put32(16, 0x200);
  // The section's file position is the present end of the image, so it must be taken before the
  // 0x200 bytes are appended below.
  put32(20, static_cast<uint32_t>(image.size()));
  put32(36, 0x42000040);
  image.replace(at, 40, header);
  // The low byte of the section count, which follows the 4-byte signature and the 2-byte machine
  // field. Without it the new header would not be seen.
  image[pe + 6] = 2;
  image += std::string(0x200, 'R');
  return image;
}

TEST(PeImage, ResourceOnlyDllReadsBackEveryResource) {
  TPeImage dll(MakeResourceOnlyDll(Sample()));
  EXPECT_TRUE(dll.IsDll());
  ASSERT_EQ(dll.Resources().size(), Sample().size());
  // Looked up by type and name, not by position, since the directory may list resources in another
  // order than they were given.
  for (const TResource& want : Sample()) {
    const TResource* got = Find(dll, want.Type, want.Name);
    ASSERT_NE(got, nullptr) << want.Name.ToString();
    EXPECT_EQ(got->Data, want.Data);
    EXPECT_EQ(got->Language, want.Language);
    EXPECT_EQ(got->CodePage, want.CodePage);
  }
  // The lower-case lookup finds SX_STORAGE: names are matched without regard to case.
  EXPECT_EQ(RcData(dll, "sx_storage"), std::string(1000, 's'));
  EXPECT_FALSE(RcData(dll, "MISSING").has_value());
}

TEST(PeImage, AddingAndReplacingKeepsTheOtherResources) {
  const std::string original = MakeResourceOnlyDll(Sample());
  // Headers that claim to reach into the first section's bytes, as a fuzzer found.
  std::string longHeaders = original;
  // The two low bytes of SizeOfHeaders become 0x08 and 0x02, that is 0x208: eight bytes past the
  // start of the section data at 0x200.
  longHeaders[0x40 + 24 + 60] = 0x08;
  longHeaders[0x40 + 24 + 61] = 0x02;
  for (const std::string& image : {original, WithTrailingSection(original), longHeaders}) {
    TPeImage before(image);
    // One name exists already and one is new, so the count rises by one, from 6 to 7. The large
    // EXTRA also makes the section outgrow its former pages.
    TPeImage after(before.WithResources({Rc("SX_STORAGE", "new package"), Rc("EXTRA", std::string(70000, 'e'))}));
    EXPECT_EQ(RcData(after, "SX_STORAGE"), "new package");
    EXPECT_EQ(RcData(after, "EXTRA"), std::string(70000, 'e'));
    EXPECT_EQ(after.Resources().size(), Sample().size() + 1);
    EXPECT_EQ(Find(after, TResourceId::Number(kRtManifest), TResourceId::Number(1))->Data, "<assembly/>");
    EXPECT_EQ(Find(after, TResourceId::Number(kRtDialog), TResourceId::Named("DLG_NOTIFY"))->CodePage, 1252u);
    // Another language is another resource.
    TPeImage twice(after.WithResources({Rc("SX_STORAGE", "german", 1031)}));
    EXPECT_EQ(twice.Resources().size(), Sample().size() + 2);
  }
}

TEST(PeImage, TheResourceSectionGrowsInPlaceOnlyWhenItIsLast) {
  const std::string original = MakeResourceOnlyDll(Sample());
  // With nothing behind it, the resource section can grow by 10000 bytes without touching another
  // section's addresses, so no second section is needed.
  TPeImage last(TPeImage(original).WithResources({Rc("BIG", std::string(10000, 'b'))}));
  ASSERT_EQ(last.Sections().size(), 1u);
  EXPECT_EQ(last.Sections()[0].Name, ".rsrc");

  const TPeImage trailing(WithTrailingSection(original));
  // Here .reloc occupies the pages right after the resources. Growing in place would run into it,
  // so the new tree has to go behind it.
  const std::string innerBytes = trailing.WithResources({Rc("BIG", std::string(10000, 'b'))});
  TPeImage inner(innerBytes);
  ASSERT_EQ(inner.Sections().size(), 3u);
  EXPECT_EQ(inner.Sections()[0].Name, ".oldrsrc");
  EXPECT_EQ(inner.Sections()[1].Name, ".reloc");
  EXPECT_EQ(inner.Sections()[2].Name, ".rsrc");
  EXPECT_GE(inner.Sections()[2].VirtualAddress, inner.Sections()[1].VirtualAddress + 0x1000);
  // The old tree's bytes leave the file; its addresses stay reserved, so every later section
  // keeps its own, and its bytes move down with it.
  EXPECT_EQ(inner.Sections()[0].RawSize, 0u);
  EXPECT_EQ(inner.Sections()[0].VirtualAddress, trailing.Sections()[0].VirtualAddress);
  EXPECT_GE(inner.Sections()[0].VirtualSize, trailing.Sections()[0].VirtualSize);
  EXPECT_EQ(inner.Sections()[1].VirtualAddress, trailing.Sections()[1].VirtualAddress);
  // The relocations move down by exactly the raw bytes that the old tree gave up, while their
  // virtual address above is unchanged.
  EXPECT_EQ(inner.Sections()[1].RawOffset, trailing.Sections()[1].RawOffset - trailing.Sections()[0].RawSize);
  EXPECT_EQ(innerBytes.substr(inner.Sections()[1].RawOffset, 0x200), std::string(0x200, 'R'));  // the relocations kept
  const std::string package(1000, 's');  // once: in the new tree only
  // The first and the last match at one position mean that there is no second copy.
  EXPECT_EQ(innerBytes.find(package), innerBytes.rfind(package));
  // A new section starts on a page of the file, so that the package can be mapped, not read.
  EXPECT_EQ(inner.Sections()[2].RawOffset % 4096, 0u);
  // Asks for the section's last raw byte. If the header promised more than the file holds, substr
  // would return nothing or throw, and the test would fail.
  EXPECT_EQ(innerBytes.substr(inner.Sections()[2].RawOffset + inner.Sections()[2].RawSize - 1, 1).size(), 1u);
}

TEST(PeImage, ChecksumSkipsItsOwnFieldAndAddsTheLength) {
  std::string bytes = MakeResourceOnlyDll(Sample());
  // The checksum field sits 64 bytes into the optional header, so its file offset is 0x40 + 24 +
  // 64 = 152.
  const uint32_t stored = le::LoadAt<uint32_t>(bytes, 0x40 + 24 + 64);
  EXPECT_EQ(stored, ImageChecksum(bytes));
  bytes[0x40 + 24 + 64] ^= 0x55;  // the field itself does not count
  EXPECT_EQ(stored, ImageChecksum(bytes));
  bytes[bytes.size() - 1] ^= 1;
  EXPECT_NE(stored, ImageChecksum(bytes));
  // Fed in pieces of any size, odd ones included, the sum is the same.
  for (size_t piece : {1u, 3u, 7u, 64u, 1001u}) {
    TImageChecksum sum(0x40 + 24 + 64);
    // The sum is taken over 16-bit words, so an odd piece ends in the middle of one and the rest
    // must be carried into the next Add. Pieces of 3 also split the skipped field: one covers
    // bytes 150 to 152, the next 153 to 155.
    for (size_t at = 0; at < bytes.size(); at += piece) sum.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_EQ(sum.Value(), ImageChecksum(bytes)) << piece;
  }
  // The last byte now has no partner to form a word with, and the split after 5 bytes checks that
  // this is judged by the whole length, not by a piece.
  bytes += 'x';  // an odd length
  TImageChecksum odd(0x40 + 24 + 64);
  odd.Add(bytes.data(), 5);
  odd.Add(bytes.data() + 5, bytes.size() - 5);
  EXPECT_EQ(odd.Value(), ImageChecksum(bytes));
}

// Read from a stream, the small resources come into memory and a large one stays where it
// lies until it is read.
TEST(PeImage, ALargeResourceIsReadWhereItLies) {
  std::string big(3 << 20, '\0');
  std::mt19937 rng(5);
  // Random content makes a chance match practically impossible, so the comparisons below prove
  // that the bytes come from the right place.
  for (char& c : big) c = static_cast<char>(rng());
  std::vector<TResource> resources = Sample();
  resources.push_back(Rc("BIG", big));
  const std::string bytes = MakeResourceOnlyDll(resources);
  // The image keeps a pointer to this stream for its large resource, so the stream is declared
  // first and outlives both images below.
  TMemoryStream file;
  file.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  const TPeImage image(file);
  const TResource* r = image.FindRcData("BIG");
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->Data.empty());
  // The resource holds a reference in place of its data; DataSize still reports the full length,
  // and FileOffset tells where the bytes start in the file.
  EXPECT_EQ(r->Ref.Source, &file);
  EXPECT_EQ(r->DataSize(), big.size());
  EXPECT_EQ(bytes.substr(static_cast<size_t>(r->FileOffset), big.size()), big);
  EXPECT_EQ(RcData(image, "BIG"), big);
  EXPECT_EQ(image.FindRcData("CLIENT_DLL")->Data, "client");
  // The sum computed from the stream must cover the large resource too, although its bytes were
  // not kept in memory.
  EXPECT_EQ(image.Checksum(), image.StoredChecksum());
  // Written again, the large one is copied from the stream.
  const TPeImage again(image.WithResources({Rc("CLIENT_DLL", "other")}));
  EXPECT_EQ(RcData(again, "BIG"), big);
  EXPECT_EQ(RcData(again, "CLIENT_DLL"), "other");
}

// A program of 2 GiB or more is refused before a byte of it is written or read.
TEST(PeImage, AnImageThatA32BitLoaderCannotMapIsRefused) {
  TMemoryStream nowhere;  // never read: the sizes alone decide
  // The middle size would fit by itself, but the section starts at 0x1000 and also holds the
  // resource tree, which pushes the end past the limit. The last needs the 64-bit cast, as 3 << 30
  // does not fit a signed 32-bit integer.
  for (uint64_t size : {kMaxImageSize, kMaxImageSize - 0x1000, uint64_t(3) << 30}) {
    TResource huge = Rc("SX_STORAGE", "head");
    // The size is a mere claim: the referenced stream is empty, so a writer that began copying
    // before it checked could not deliver these bytes.
    huge.Ref = {&nowhere, 0, size};
    TMemoryStream out;
    try {
      WriteResourceOnlyDll({huge}, out);
      ADD_FAILURE() << "taken: " << size;
    } catch (const EPeFormatError& e) {
      EXPECT_NE(std::string(e.what()).find("cannot map a program of 2 GiB or more"), std::string::npos) << e.what();
    }
    // The same refusal is required when an existing image is rewritten. Both attempts share one
    // output stream, so the size check below covers them together.
    EXPECT_THROW(TPeImage(MakeResourceOnlyDll(Sample())).WriteWithExactlyTheseResources({huge}, out), EPeFormatError);
    EXPECT_EQ(out.Size(), 0) << "nothing written";
  }
}

// A resource-only DLL of Count resources of 4 KiB, whose data descriptions Aim rewrites:
// (index, the data's address and size as written) -> the address to write instead.
std::string WithDescriptions(size_t count, const std::function<uint32_t(size_t, uint32_t, uint32_t)>& aim) {
  std::vector<TResource> resources;
  for (size_t i = 0; i < count; ++i)
    resources.push_back({TResourceId::Number(kRtRcData), TResourceId::Number(static_cast<uint16_t>(i + 1)), 0, 0,
                         std::string(4096, static_cast<char>(i))});
  std::string bytes = MakeResourceOnlyDll(resources);
  const TPeImage image(bytes);
  // File offsets and addresses in the section differ by a constant: data at file offset 0x600 has
  // the address 0x600 - 0x200 + 0x1000 = 0x1400.
  constexpr uint32_t kSectionRaw = 0x200, kSectionRva = 0x1000;
  for (size_t i = 0; i < image.Resources().size(); ++i) {
    const TResource& r = image.Resources()[i];
    const uint32_t rva = static_cast<uint32_t>(r.FileOffset) - kSectionRaw + kSectionRva;
    // A data description begins with address and size, so these eight bytes identify it. The
    // search starts at the section, and entries not yet handled still hold their original
    // addresses, so each one is found by its own.
    std::string field;
    le::Append(field, rva);
    le::Append(field, static_cast<uint32_t>(r.DataSize()));
    const size_t at = bytes.find(field, kSectionRaw);
    EXPECT_NE(at, std::string::npos);
    const uint32_t to = aim(i, rva, static_cast<uint32_t>(r.DataSize()));
    // Just the address is replaced. The size stays 4096, which is what makes the redirected ranges
    // overlap.
    le::StoreAt(bytes, at, to);
  }
  // The stored checksum no longer fits the rewritten bytes, so the field is cleared.
  bytes.replace(0x40 + 24 + 64, 4, std::string(4, '\0'));
  return bytes;
}

// Entries that share their data would have a small file copy the same bytes many times over.
TEST(PeImage, ResourcesThatShareTheirDataAreADamagedFile) {
  // Shared by reference with the lambdas below: the call for index 0 stores its address and later
  // calls return it or build on it. This relies on WithDescriptions going through the indexes in
  // ascending order.
  uint32_t first = 0;
  struct Case {
    const char* what;
    size_t count;
    std::function<uint32_t(size_t, uint32_t, uint32_t)> aim;
    bool damaged;
  };
  // The data blocks lie back to back, so starting one byte early already hits the last byte of the
  // block before. In the last case the third entry covers bytes 100 to 4195 from the first one's
  // start and so overlaps two blocks, though its neighbour by index is untouched.
  const Case cases[] = {
      {"each its own", 3, [](size_t, uint32_t rva, uint32_t) { return rva; }, false},
      {"all the same data, a wide tree", 3000,
       [&](size_t i, uint32_t rva, uint32_t) { return i == 0 ? (first = rva) : first; }, true},
      {"the second starting a byte early", 2, [](size_t i, uint32_t rva, uint32_t) { return i == 1 ? rva - 1 : rva; },
       true},
      {"the last one inside the first", 3,
       [&](size_t i, uint32_t rva, uint32_t) { return i == 0   ? (first = rva)
                                                      : i == 2 ? first + 100
                                                               : rva; }, true},
  };
  for (const Case& c : cases) {
    const std::string bytes = WithDescriptions(c.count, c.aim);
    // The undamaged case shows that the rewriting by itself does not spoil an image, so the
    // refusals of the others come from the overlap.
    if (!c.damaged) {
      EXPECT_EQ(TPeImage(bytes).Resources().size(), c.count) << c.what;
      continue;
    }
    try {
      TPeImage image(bytes);
      ADD_FAILURE() << "taken: " << c.what;
    } catch (const EPeFormatError& e) {
      EXPECT_NE(std::string(e.what()).find("share their data"), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(PeImage, ForeignAndDamagedFilesRaiseFormatErrors) {
  EXPECT_THROW(TPeImage(""), EPeFormatError);
  EXPECT_THROW(TPeImage(std::string(200, 'x')), EPeFormatError);
  std::string notPe = MakeResourceOnlyDll(Sample());
  // Breaks the PE signature while the DOS header in front of it stays valid.
  notPe[0x40] = 'X';
  EXPECT_THROW(TPeImage{notPe}, EPeFormatError);

  // Every prefix of a valid image either parses or raises; none reads out of bounds.
  const std::string valid = MakeResourceOnlyDll(Sample());
  for (size_t cut = 0; cut < valid.size(); cut += 7) {
    try {
      TPeImage image(valid.substr(0, cut));
    } catch (const EPeFormatError&) {
    }
  }
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = valid;
    for (int flips = 0; flips < 4; ++flips) damaged[rng() % damaged.size()] = static_cast<char>(rng());
    try {
      TPeImage image(damaged);
      // Data held in memory was copied from the file, so a length above the file's size would mean
      // that a damaged size field was believed.
      for (const TResource& r : image.Resources()) EXPECT_LE(r.Data.size(), damaged.size());
    } catch (const EPeFormatError&) {
    }
  }
}

// Appends the low bytes of the value, little-endian. The cast picks the width, so a value too
// large for its field is cut, not reported.
void Put(std::string& b, uint32_t v, int size) {
  switch (size) {
    case 1: le::Append(b, static_cast<uint8_t>(v)); break;
    case 2: le::Append(b, static_cast<uint16_t>(v)); break;
    case 4: le::Append(b, v); break;
    default: ADD_FAILURE() << "no field of " << size << " bytes";
  }
}

// An icon directory (of a file, or of a group when Ids are given) for these images.
std::string IconDirectory(const std::vector<TIconImage>& images, const std::vector<uint16_t>& ids = {}) {
  std::string out;
  Put(out, 0, 2);
  Put(out, 1, 2);
  Put(out, static_cast<uint32_t>(images.size()), 2);
  // Each file entry takes 16 bytes after a 6-byte header, so with two images the first data starts
  // at 6 + 32 = 38 and the second follows directly.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const TIconImage& image = images[i];
    // The field is one byte wide, and a side of 256 is written as 0 by the icon format: 256 % 256
    // = 0.
    Put(out, image.Width % 256, 1);
    Put(out, image.Height % 256, 1);
    Put(out, 0, 2);
    Put(out, image.Planes, 2);
    Put(out, image.BitCount, 2);
    Put(out, static_cast<uint32_t>(image.Data.size()), 4);
    // The two layouts differ in the last field alone: a file has a 32-bit offset to the image, a
    // group the 16-bit number of an icon resource. When given, ids must have one number for each
    // image.
    if (ids.empty()) {
      Put(out, offset, 4);
      offset += static_cast<uint32_t>(image.Data.size());
    } else {
      Put(out, ids[i], 2);
    }
  }
  // The data follows in the order in which the offsets were handed out. A group has none, since
  // its images are resources of their own.
  if (ids.empty())
    for (const TIconImage& image : images) out += image.Data;
  return out;
}

// The height is doubled because an icon's bitmap stacks the colour rows and the mask: a size of 16
// gives 16 by 32. The fields written take 16 bytes and 24 zeros complete the 40-byte header.
std::string BitmapHeader(uint32_t size, uint16_t bits) {
  std::string b;
  for (uint32_t v : {40u, size, size * 2}) Put(b, v, 4);
  Put(b, 1, 2);
  Put(b, bits, 2);
  return b + std::string(24, '\0') + "pixels";
}

// Just the eight-byte signature is genuine. That is enough to be recognised as PNG; the rest could
// not be decoded as a picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR...";

TEST(IconFile, ReadsEveryImageAndNamesWhatIsNoIcon) {
  // An editor that leaves planes and bits out of the directory: they come from the images.
  const std::vector<TIconImage> images =
      ReadIconFile(IconDirectory({{16, 16, 0, 0, 0, BitmapHeader(16, 32)}, {256, 256, 0, 0, 0, kPng}}));
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].Width, 16u);
  EXPECT_EQ(images[0].Planes, 1);
  EXPECT_EQ(images[0].BitCount, 32);
  EXPECT_FALSE(images[0].IsPng());
  EXPECT_EQ(images[1].Width, 256u);
  EXPECT_EQ(images[1].Height, 256u);
  EXPECT_TRUE(images[1].IsPng());
  EXPECT_EQ(images[1].Data, kPng);

  std::string cursor = IconDirectory({{32, 32, 0, 1, 32, kPng}});
  // The 16-bit type at offset 2 is 1 for icons and 2 for cursors; the rest of the layout is the
  // same.
  cursor[2] = 2;
  std::string beyond = IconDirectory({{32, 32, 0, 1, 32, kPng}});
  // The directory still states the full length of the image, which now ends three bytes after the
  // file does.
  beyond.resize(beyond.size() - 3);
  const std::pair<std::string, const char*> bad[] = {
      {"", "not an icon file"},
      {"GIF89a, a picture", "not an icon file"},
      {cursor, "a cursor file, not an icon file"},
      {std::string("\0\0\1\0\0\0", 6), "an icon file without images"},
      {std::string("\0\0\1\0\2\0", 6) + std::string(16, '\0'), "ends inside its directory"},
      {beyond, "image 1 of the icon file lies beyond the end of the file"},
      {IconDirectory({{32, 32, 0, 1, 32, std::string(40, 'j')}}),
       "image 1 of the icon file is neither a bitmap nor a PNG image"},
  };
  // Every cut of a valid file reads or raises, within its bytes.
  const std::string valid = IconDirectory({{16, 16, 0, 1, 32, BitmapHeader(16, 32)}, {48, 48, 0, 1, 32, kPng}});
  for (size_t cut = 0; cut < valid.size(); ++cut) {
    try {
      for (const TIconImage& image : ReadIconFile(valid.substr(0, cut))) EXPECT_LE(image.Data.size(), cut);
    } catch (const EPeFormatError&) {
    }
  }
  for (const auto& [bytes, message] : bad) {
    try {
      ReadIconFile(bytes);
      ADD_FAILURE() << "read: " << message;
    } catch (const EPeFormatError& e) {
      EXPECT_NE(e.Message().find(message), std::string::npos) << e.Message();
    }
  }
}

TEST(IconFile, TheProgramIconIsReplacedAndTheOtherGroupsKeepTheirImages) {
  const TIconImage old1{32, 32, 0, 1, 32, BitmapHeader(32, 32)}, old2{16, 16, 0, 1, 32, BitmapHeader(16, 32)};
  const TIconImage shared{48, 48, 0, 1, 32, kPng + "shared"};
  // Icon 1 belongs to one group, icon 2 to two and icon 3 to three of them, so removing a group's
  // images without looking at the other groups would be noticed.
  std::vector<TResource> resources{
      {TResourceId::Number(kRtGroupIcon), TResourceId::Named("PSWICON"), 1033, 0,
       IconDirectory({old2, shared}, {2, 3})},
      {TResourceId::Number(kRtGroupIcon), TResourceId::Number(1), 1033, 0, IconDirectory({shared}, {3})},
      {TResourceId::Number(kRtGroupIcon), TResourceId::Named("MAINICON"), 1033, 0,
       IconDirectory({old1, old2, shared}, {1, 2, 3})},
      {TResourceId::Number(kRtIcon), TResourceId::Number(1), 1033, 0, old1.Data},
      {TResourceId::Number(kRtIcon), TResourceId::Number(2), 1033, 0, old2.Data},
      {TResourceId::Number(kRtIcon), TResourceId::Number(3), 1033, 0, shared.Data},
  };
  // Named groups come first, in the order of their names: the shell shows MAINICON.
  ASSERT_EQ(ProgramIconGroup(resources)->Name, TResourceId::Named("MAINICON"));
  const std::vector<TIconImage> vendor{{16, 16, 0, 1, 32, BitmapHeader(16, 32) + "vendor"},
                                       {256, 256, 0, 1, 32, kPng + "vendor"}};
  ReplaceProgramIcon(resources, vendor);

  // Writing and parsing the list again checks the result as a reader of the finished file would
  // find it.
  const TPeImage image(MakeResourceOnlyDll(resources));
  const TResource* group = ProgramIconGroup(image.Resources());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Name, TResourceId::Named("MAINICON"));
  EXPECT_EQ(group->Language, 1033);
  const std::vector<TIconImage> read = IconGroupImages(image.Resources(), group->Data);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].Data, vendor[0].Data);
  EXPECT_EQ(read[1].Data, vendor[1].Data);
  EXPECT_EQ(read[1].Width, 256u);
  // The vendor's two images must take the numbers 4 and 5, after the highest one in use; the freed
  // 1 is not given out again.
  std::set<uint16_t> icons;
  for (const TResource& r : image.Resources())
    if (r.Type == TResourceId::Number(kRtIcon)) icons.insert(r.Name.Id);
  // Image 1 was MAINICON's alone; 2 and 3 stay for the groups that list them too.
  EXPECT_EQ(icons, (std::set<uint16_t>{2, 3, 4, 5}));
  for (const TResource& r : image.Resources()) {
    if (r.Type == TResourceId::Number(kRtGroupIcon) && r.Name == TResourceId::Named("PSWICON")) {
      EXPECT_EQ(IconGroupImages(image.Resources(), r.Data)[1].Data, shared.Data);
    }
  }

  // Without an icon group to replace, one named MAINICON is created.
  std::vector<TResource> none;
  ReplaceProgramIcon(none, vendor);
  ASSERT_NE(ProgramIconGroup(none), nullptr);
  EXPECT_EQ(ProgramIconGroup(none)->Name, TResourceId::Named("MAINICON"));
}

TEST(VersionInfo, RoundTripsInTheLayoutTheSystemReads) {
  TVersionInfo info;
  info.FileVersion = {2, 1, 0, 7};
  info.ProductVersion = {2, 1, 0, 0};
  info.Strings = {{"CompanyName", "Vendor GmbH"},
                  {"FileDescription", "Caf\xC3\xA9 Setup \xF0\x9F\x93\xA6"},
                  {"ProductName", "Caf\xC3\xA9"}};
  const std::string data = BuildVersionResource(info);
  // The root's length, then its key in UTF-16 and the fixed part on the next 32-bit boundary.
  EXPECT_EQ(le::LoadAt<uint16_t>(data, 0), data.size());
  EXPECT_EQ(data[6], 'V');
  // Three 16-bit fields take 6 bytes and the key with its terminator 16 characters, or 32 bytes.
  // That ends at 38, and the next 32-bit boundary is 40, where the signature 0xFEEF04BD begins
  // with its low byte.
  EXPECT_EQ(data.substr(40, 4), "\xBD\x04\xEF\xFE");
  EXPECT_NE(data.find(std::string("0\0004\0000\0009\0000\0004\0B\0000\0", 16)), std::string::npos);  // the table's key

  const TVersionInfo back = ReadVersionResource(data);
  EXPECT_EQ(back.FileVersion, info.FileVersion);
  EXPECT_EQ(back.ProductVersion, info.ProductVersion);
  EXPECT_EQ(back.Language, 0x0409);
  EXPECT_EQ(back.CodePage, 1200);
  EXPECT_EQ(back.Strings, info.Strings);

  // Damaged resources read back or raise, and never loop or read out of bounds.
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = data;
    // Three in four of the damaged bytes become zero, because a zero length is what could keep a
    // reader from advancing.
    for (int flips = 0; flips < 3; ++flips) damaged[rng() % damaged.size()] = static_cast<char>(rng() % 4 ? 0 : rng());
    try {
      ReadVersionResource(damaged);
    } catch (const EPeFormatError&) {
    }
  }
  EXPECT_THROW(ReadVersionResource("short"), EPeFormatError);
  EXPECT_THROW(ReadVersionResource(data.substr(0, data.size() / 2)), EPeFormatError);
  TVersionInfo bad;
  // The byte C3 opens a two-byte UTF-8 sequence and an opening bracket cannot continue it, so the
  // text has no UTF-16 form.
  bad.Strings = {{"ProductName", "\xC3("}};
  EXPECT_THROW(BuildVersionResource(bad), EPeFormatError);
}

TEST(VersionInfo, TheNumericVersionIsTheLeadingNumbers) {
  using V = std::array<uint16_t, 4>;
  // Reading stops at the first part that is not a number or does not fit 16 bits, and what was not
  // reached stays 0. So 65536 in 1.65536.2 also drops the 2 behind it, while a fifth number is
  // ignored.
  const std::pair<const char*, V> cases[] = {
      {"", V{0, 0, 0, 0}},
      {"3", V{3, 0, 0, 0}},
      {"2.1.0-beta", V{2, 1, 0, 0}},
      {"1.2.3.4.5", V{1, 2, 3, 4}},
      {"10.0.65535", V{10, 0, 65535, 0}},
      {"1.65536.2", V{1, 0, 0, 0}},
      {"v2.0", V{0, 0, 0, 0}},
      {"2024.12 LTS", V{2024, 12, 0, 0}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(NumericVersion(text), expected) << text;
}

}  // namespace
}  // namespace sx::pe
