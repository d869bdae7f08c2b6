/*
 * Checks a list that records the size and a digest of files under their lower-case paths and keeps
 * itself in an enciphered file. Load takes a folder, reads the list there and remembers the file
 * name, which Save then uses when it is given an empty string; without a Load before it, such a
 * Save throws. Several tests write the list file by hand through TCryptedFile, which pins its
 * layout: 40 header bytes, a count, then for each entry the path, the size, 16 digest bytes, a
 * flag byte and 40 extra bytes.
 */
#include "crypto/signature_list.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crypto/blowfish.h"
#include "crypto/crypted_file.h"
#include "tests/support/temp_dir.h"

namespace sx {
namespace {

using test::ReadWholeFile;
using test::TTempDir;
using test::WriteWholeFile;

const char kPassword[] = "Test1234Pass5678";

// Works out the expected digest apart from the list: the content is padded with zeros, or cut, to
// 32768 bytes and enciphered, and the last 16 bytes, from 32752 on, are the digest. Because the
// cipher chains its blocks, a change anywhere in the 32768 bytes carries through to the end. The
// string is taken by value, since it is resized and enciphered in place.
std::array<uint8_t, 16> DigestOf(std::string first32k) {
  first32k.resize(32768, '\0');
  EncryptBuffer(first32k.data(), 32768, kPassword);
  std::array<uint8_t, 16> digest;
  std::memcpy(digest.data(), first32k.data() + 32752, 16);
  return digest;
}

TEST(SignatureList, ExecutableFilesByExtension) {
  // The text after the last dot of the file name decides, whatever its case; a dot in a folder
  // name does not count.
  for (const char* yes : {"C:\\A\\SETUP.EXE", "x.dll", "a.b.Dll"}) EXPECT_TRUE(IsExecutableFile(yes)) << yes;
  for (const char* no : {"x.exe.bak", "x.ocx", "noextension", "C:\\dir.exe\\file", ""})
    EXPECT_FALSE(IsExecutableFile(no)) << no;
}

TEST(SignatureList, DigestCoversTheFirst32KiBPaddedWithZeros) {
  TTempDir dir;
  TSignatureList list(kPassword);
  WriteWholeFile(dir.File("ten.exe"), "0123456789");
  ASSERT_TRUE(list.AddFile(dir.File("ten.exe")));
  // The size is the file's own 10 bytes, not the padded 32768.
  EXPECT_EQ(list.Entry(0).Size, 10);
  EXPECT_EQ(list.Entry(0).Digest, DigestOf("0123456789"));

  // Both files begin with the same 32768 bytes, so their digests agree and only the sizes, 32776
  // and 32795, tell them apart.
  std::string common(32768, 'c');
  WriteWholeFile(dir.File("a.dll"), common + "tail one");
  WriteWholeFile(dir.File("b.dll"), common + "a different and longer tail");
  ASSERT_TRUE(list.AddFile(dir.File("a.dll")));
  ASSERT_TRUE(list.AddFile(dir.File("b.dll")));
  EXPECT_EQ(list.Entry(1).Digest, list.Entry(2).Digest);
  EXPECT_NE(list.Entry(1).Size, list.Entry(2).Size);
  EXPECT_FALSE(list.AddFile(dir.File("missing.exe")));
  EXPECT_EQ(list.Count(), 3);
}

TEST(SignatureList, OneEntryPerPathWithoutRegardToCase) {
  TTempDir dir;
  TSignatureList list(kPassword);
  WriteWholeFile(dir.File("app.exe"), "v1");
  // The first path is the file that is read, the second the one it is listed under.
  ASSERT_TRUE(list.AddFile(dir.File("app.exe"), "C:\\Program Files\\App\\APP.EXE"));
  WriteWholeFile(dir.File("app.exe"), "version 2");
  ASSERT_TRUE(list.AddFile(dir.File("app.exe"), "c:\\program files\\app\\app.exe"));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Key(0), "c:\\program files\\app\\app.exe");
  // "version 2" is 9 bytes long: the second AddFile replaced the 2-byte entry instead of adding
  // another.
  EXPECT_EQ(list.Entry(0).Size, 9);
  EXPECT_EQ(list.Entry(0).Digest, DigestOf("version 2"));
}

TEST(SignatureList, SaveThenLoadGivesEverythingBack) {
  TTempDir dir;
  TSignatureList list(kPassword);
  EXPECT_EQ(list.Load(dir.Path()), TSignatureList::TLoadResult::Missing);  // the file name is still set
  WriteWholeFile(dir.File("a.exe"), "aaa");
  WriteWholeFile(dir.File("b.dll"), "bbbb");
  list.AddFile(dir.File("a.exe"));
  list.AddFile(dir.File("b.dll"));
  // The first and the last of the 40 header bytes are set, so a header saved too short or shifted
  // would show.
  list.Header[0] = 0x42;
  list.Header[39] = 0x24;
  list.Save("");
  EXPECT_NE(FileGetAttr(dir.File(TSignatureList::kListFileName)), -1);

  TSignatureList back(kPassword);
  ASSERT_EQ(back.Load(dir.Path()), TSignatureList::TLoadResult::Loaded);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Header, list.Header);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(back.Key(i), list.Key(i));
    EXPECT_EQ(back.Entry(i).Size, list.Entry(i).Size);
    EXPECT_EQ(back.Entry(i).Digest, list.Entry(i).Digest);
  }
}

// What an uninstall takes out: every entry of the key, whatever its case; the others stay in
// their order and survive a save.
TEST(SignatureList, RemoveTakesOutEveryEntryOfAKeyAndKeepsTheRest) {
  TTempDir dir;
  {
    // Written by another setup, with one key twice.
    TCryptedFile f(dir.File(TSignatureList::kListFileName), kPassword);
    f.Rewrite();
    f.SelectDataSection();
    std::array<uint8_t, 40> header{};
    f.WriteBuffer(header.data(), 40);
    f.WriteInteger(4);
    for (const char* key : {"c:\\app\\a.exe", "c:\\other\\b.dll", "c:\\app\\a.exe", "c:\\app\\c.dll"}) {
      f.WriteString(key);
      f.WriteInteger(1);
      std::array<uint8_t, 16> digest{};
      f.WriteBuffer(digest.data(), 16);
      f.WriteByte(0);
      std::array<uint8_t, 40> extra{};
      f.WriteBuffer(extra.data(), 40);
    }
  }
  TSignatureList list(kPassword);
  ASSERT_EQ(list.Load(dir.Path()), TSignatureList::TLoadResult::Loaded);
  // The key stands in the file twice. One call takes out both, which the false from the next call
  // proves.
  EXPECT_TRUE(list.Remove("C:\\App\\A.EXE"));
  EXPECT_FALSE(list.Remove("c:\\app\\a.exe"));
  EXPECT_FALSE(list.Remove("c:\\app\\missing.exe"));
  EXPECT_TRUE(list.Remove("c:\\app\\c.dll"));
  list.Save("");
  TSignatureList back(kPassword);
  ASSERT_EQ(back.Load(dir.Path()), TSignatureList::TLoadResult::Loaded);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.Key(0), "c:\\other\\b.dll");
}

TEST(SignatureList, FlagAndExtraAreCarriedThrough) {
  TTempDir dir;
  {
    // A list written by another program, with fields this one never interprets.
    TCryptedFile f(dir.File(TSignatureList::kListFileName), kPassword);
    f.Rewrite();
    f.SelectDataSection();
    std::array<uint8_t, 40> header{};
    // Header, flag and extra bytes get different values, 7, 5 and 3, so one read in place of
    // another would show.
    header.fill(7);
    f.WriteBuffer(header.data(), 40);
    f.WriteInteger(1);
    f.WriteString("c:\\old\\tool.exe");
    f.WriteInteger(1234);
    std::array<uint8_t, 16> digest{};
    digest.fill(9);
    f.WriteBuffer(digest.data(), 16);
    f.WriteByte(5);
    std::array<uint8_t, 40> extra{};
    extra.fill(3);
    f.WriteBuffer(extra.data(), 40);
  }
  TSignatureList list(kPassword);
  ASSERT_EQ(list.Load(dir.Path()), TSignatureList::TLoadResult::Loaded);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Entry(0).Flag, 5);
  EXPECT_EQ(list.Entry(0).Extra[39], 3);
  WriteWholeFile(dir.File("tool.exe"), "new tool");
  // Apart from case this path is already listed, so its entry gets the new size, 8 instead of
  // 1234, while the flag and extra bytes stay.
  list.AddFile(dir.File("tool.exe"), "C:\\OLD\\TOOL.EXE");
  list.Save("");
  TSignatureList back(kPassword);
  ASSERT_EQ(back.Load(dir.Path()), TSignatureList::TLoadResult::Loaded);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.Entry(0).Flag, 5);
  EXPECT_EQ(back.Entry(0).Extra[0], 3);
  EXPECT_EQ(back.Entry(0).Size, 8);
  EXPECT_EQ(back.Header[20], 7);
}

// A list file that cannot be read is another program's or damaged: Load says so, keeps
// nothing of it and leaves the file as it is.
TEST(SignatureList, AnUnreadableListIsToldApartFromAMissingOne) {
  TTempDir dir;
  const std::string listFile = dir.File(TSignatureList::kListFileName);
  WriteWholeFile(dir.File("a.exe"), "aaa");
  WriteWholeFile(dir.File("b.dll"), "bbbb");
  std::string good;
  {
    TSignatureList list(kPassword);
    ASSERT_EQ(list.Load(dir.Path()), TSignatureList::TLoadResult::Missing);
    EXPECT_EQ(list.FileName(), listFile);
    list.AddFile(dir.File("a.exe"));
    list.AddFile(dir.File("b.dll"));
    list.Header.fill(0x42);
    list.Save("");
    good = ReadWholeFile(listFile);
  }
  // Header and count, then Entries whole entries, as another writer might have left them.
  auto written = [&](int32_t count, int entries) {
    {
      TCryptedFile f(listFile, kPassword);
      f.Rewrite();
      f.SelectDataSection();
      std::array<uint8_t, 40> header{};
      f.WriteBuffer(header.data(), 40);
      f.WriteInteger(count);
      for (int i = 0; i < entries; ++i) {
        f.WriteString("c:\\x" + std::to_string(i) + ".exe");
        // After the key, an entry is 61 bytes of fixed fields: size 4, digest 16, flag 1, extra
        // 40. All are zero here, so one write does.
        f.WriteBuffer(std::string(4 + 16 + 1 + 40, '\0').data(), 61);
      }
    }
    return ReadWholeFile(listFile);
  };
  std::string foreign(4, '\0');
  for (int i = 0; i < 1024; ++i) foreign += static_cast<char>(i * 37);
  std::string lastFlipped = good;
  // One flipped bit garbles the whole last cipher block when it is deciphered.
  lastFlipped.back() ^= 1;
  struct Case {
    const char* what;
    std::string bytes;
    const char* password;
  };
  // The calls of written() overwrite the list file while this table is built. That does not
  // matter, since good was read before and each round below writes its own bytes first.
  const Case cases[] = {
      {"another build's password", good, "Other1234Pass567"},
      {"last block damaged", lastFlipped, kPassword},
      {"cut by one block", good.substr(0, good.size() - 8), kPassword},
      {"cut inside a block", good.substr(0, good.size() - 3), kPassword},
      {"foreign bytes", foreign, kPassword},
      {"negative count", written(-1, 0), kPassword},
      {"fewer entries than counted", written(3, 1), kPassword},
  };
  for (const Case& c : cases) {
    WriteWholeFile(listFile, c.bytes);
    TSignatureList list(c.password);
    // An entry and a header are put in before Load, so that the checks below can tell emptied from
    // never filled.
    list.AddFile(dir.File("a.exe"));
    list.Header.fill(7);
    EXPECT_EQ(list.Load(dir.Path()), TSignatureList::TLoadResult::Unreadable) << c.what;
    EXPECT_EQ(list.Count(), 0) << c.what;
    EXPECT_EQ(list.Header, (std::array<uint8_t, 40>{})) << c.what;
    EXPECT_EQ(list.FileName(), listFile);
    EXPECT_EQ(ReadWholeFile(listFile), c.bytes) << c.what;
  }
  WriteWholeFile(listFile, written(0, 0));
  TSignatureList empty(kPassword);
  EXPECT_EQ(empty.Load(dir.Path()), TSignatureList::TLoadResult::Loaded);  // an empty list is a list
}

TEST(SignatureList, SaveReportsFailureByException) {
  TTempDir dir;
  TSignatureList list(kPassword);
  EXPECT_THROW(list.Save(dir.File("no such folder")), ECryptedFileError);
  EXPECT_THROW(TSignatureList(kPassword).Save(""), ECryptedFileError);  // no file chosen yet
}

}  // namespace
}  // namespace sx
