#include "pe/pe_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace sx::pe {
namespace {

TResource Rc(const std::string& name, std::string data, uint16_t language = kLangNeutral) {
  return {TResourceId::Number(kRtRcData), TResourceId::Named(name), language, 0, std::move(data)};
}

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

const TResource* Find(const TPeImage& image, const TResourceId& type, const TResourceId& name) {
  for (const TResource& r : image.Resources())
    if (r.Type == type && r.Name == name) return &r;
  return nullptr;
}

// A section after the resources, as linkers put the relocations there.
std::string WithTrailingSection(std::string image) {
  const uint32_t pe = static_cast<uint8_t>(image[0x3C]);
  const size_t sections = pe + 24 + 0xE0;
  const size_t at = sections + 40;
  std::string header(40, '\0');
  std::memcpy(header.data(), ".reloc\0\0", 8);
  auto put32 = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[off + i] = static_cast<char>(v >> (8 * i));
  };
  const uint32_t va = 0x1000 + ((static_cast<uint8_t>(image[sections + 8]) | (static_cast<uint8_t>(image[sections + 9]) << 8)) + 0xFFF) / 0x1000 * 0x1000;
  put32(8, 16);
  put32(12, va);
  put32(16, 0x200);
  put32(20, static_cast<uint32_t>(image.size()));
  put32(36, 0x42000040);
  image.replace(at, 40, header);
  image[pe + 6] = 2;
  image += std::string(0x200, 'R');
  return image;
}

TEST(PeImage, ResourceOnlyDllReadsBackEveryResource) {
  TPeImage dll(MakeResourceOnlyDll(Sample()));
  EXPECT_TRUE(dll.IsDll());
  ASSERT_EQ(dll.Resources().size(), Sample().size());
  for (const TResource& want : Sample()) {
    const TResource* got = Find(dll, want.Type, want.Name);
    ASSERT_NE(got, nullptr) << want.Name.ToString();
    EXPECT_EQ(got->Data, want.Data);
    EXPECT_EQ(got->Language, want.Language);
    EXPECT_EQ(got->CodePage, want.CodePage);
  }
  EXPECT_EQ(dll.FindRcData("sx_storage"), std::string(1000, 's'));
  EXPECT_FALSE(dll.FindRcData("MISSING").has_value());
}

TEST(PeImage, AddingAndReplacingKeepsTheOtherResources) {
  const std::string original = MakeResourceOnlyDll(Sample());
  for (const std::string& image : {original, WithTrailingSection(original)}) {
    TPeImage before(image);
    TPeImage after(before.WithResources({Rc("SX_STORAGE", "new package"), Rc("EXTRA", std::string(70000, 'e'))}));
    EXPECT_EQ(after.FindRcData("SX_STORAGE"), "new package");
    EXPECT_EQ(after.FindRcData("EXTRA"), std::string(70000, 'e'));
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
  TPeImage last(TPeImage(original).WithResources({Rc("BIG", std::string(10000, 'b'))}));
  ASSERT_EQ(last.Sections().size(), 1u);
  EXPECT_EQ(last.Sections()[0].Name, ".rsrc");

  const TPeImage trailing(WithTrailingSection(original));
  TPeImage inner(trailing.WithResources({Rc("BIG", std::string(10000, 'b'))}));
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
  EXPECT_EQ(inner.Sections()[1].RawOffset, trailing.Sections()[1].RawOffset - trailing.Sections()[0].RawSize);
  EXPECT_EQ(inner.Bytes().substr(inner.Sections()[1].RawOffset, 0x200), std::string(0x200, 'R'));  // the relocations kept
  const std::string package(1000, 's');  // once: in the new tree only
  EXPECT_EQ(inner.Bytes().find(package), inner.Bytes().rfind(package));
  // A new section starts on a page of the file, so that the package can be mapped, not read.
  EXPECT_EQ(inner.Sections()[2].RawOffset % 4096, 0u);
  EXPECT_EQ(inner.Bytes().substr(inner.Sections()[2].RawOffset + inner.Sections()[2].RawSize - 1, 1).size(), 1u);
}

TEST(PeImage, ChecksumSkipsItsOwnFieldAndAddsTheLength) {
  std::string bytes = MakeResourceOnlyDll(Sample());
  const uint32_t stored = static_cast<uint8_t>(bytes[0x40 + 24 + 64]) | (static_cast<uint8_t>(bytes[0x40 + 24 + 65]) << 8) |
                          (static_cast<uint8_t>(bytes[0x40 + 24 + 66]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(bytes[0x40 + 24 + 67])) << 24);
  EXPECT_EQ(stored, ImageChecksum(bytes));
  bytes[0x40 + 24 + 64] ^= 0x55;  // the field itself does not count
  EXPECT_EQ(stored, ImageChecksum(bytes));
  bytes[bytes.size() - 1] ^= 1;
  EXPECT_NE(stored, ImageChecksum(bytes));
}

TEST(PeImage, ForeignAndDamagedFilesRaiseFormatErrors) {
  EXPECT_THROW(TPeImage(""), EPeFormatError);
  EXPECT_THROW(TPeImage(std::string(200, 'x')), EPeFormatError);
  std::string notPe = MakeResourceOnlyDll(Sample());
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
      for (const TResource& r : image.Resources()) EXPECT_LE(r.Data.size(), damaged.size());
    } catch (const EPeFormatError&) {
    }
  }
}

}  // namespace
}  // namespace sx::pe
