#include "storage/sx_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <tuple>

#include "common/diagnostic_log.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/little_endian.h"
#include "storage/message_table.h"
#include "tests/storage/package_builder.h"

namespace sx {
namespace {

using test::Bytes;
using test::Load;

// The sample package's header: one compressed file in <TempDir>, silent, stamped files.
void MakeSampleHeader(TSXHeaderSL& h) {
  h.Options1 = 0x00;
  h.Options2 = 0x0D;
  auto file = std::make_unique<TFileInfo>();
  file->Name = "qvSetupSrv.exe";
  file->Compressed = 1;
  file->OriginalSize = 1962544;
  file->StoredSize = 1929104;
  file->FolderIndex = 0;
  h.Files.push_back(std::move(file));
  // Index 0 is the only folder, added below. The -1 in the two other index fields stands for none.
  h.TempFolderIndex = 0;
  h.SetupInfIndex = -1;
  h.Folders.Add("<TempDir>");
  h.StampFiles = 1;
  // A half is exact in binary, so the tests can compare the stamp with EXPECT_EQ after the round
  // trip.
  h.FileStamp = 40034.5;
  h.RequireAdmin = 1;
  h.ComponentFolderIndex = -1;
  h.DeleteComponents = 1;
}

TEST(SXHeader, SampleLayoutPutsTheFileDataAt608) {
  TRunState run;  // the silent option is read into a run of the test's own
  TCurrentRun current(run);
  TSXHeaderSL h;
  MakeSampleHeader(h);
  TStringList messages;
  for (int i = 0; i < kMessageCount; ++i) messages.Add(DefaultMessageTexts()[static_cast<size_t>(i)]);
  // A message table of 505 bytes, as in the sample (of 22 texts).
  messages.Put(0, std::string(505 - (messages.Text().size() - messages[0].size()), 'S'));
  TMemoryStream s;
  h.SaveToStream(s);
  EXPECT_EQ(s.Size(), 101);
  WriteMessageTable(s, messages);
  EXPECT_EQ(s.Size(), 608);

  const auto* b = static_cast<const uint8_t*>(s.Memory());
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0x0D);
  EXPECT_EQ(le::Load<uint16_t>(b + 2), 0);  // no password
  EXPECT_EQ(le::Load<uint16_t>(b + 4), 1);  // one file
  EXPECT_EQ(le::Load<uint16_t>(b + 6), 14);

  s.SetPosition(0);
  TSXHeaderSL back;
  TStringList backMessages;
  ASSERT_TRUE(ReadPackageHeader(s, back, backMessages));
  EXPECT_EQ(s.Position(), 608);
  EXPECT_EQ(backMessages.Count(), 22);
  EXPECT_TRUE(run.SilentMode);
  EXPECT_EQ(back.GetFile(0).StoredSize, 1929104);
  EXPECT_EQ(back.FileStamp, 40034.5);
  EXPECT_EQ(back.Folders[0], "<TempDir>");
  EXPECT_EQ(back.ComponentFolderIndex, -1);
  EXPECT_EQ(back.DeleteComponents, 1);
}

// Neighbouring fields get different values where their type allows, so that two fields read in the
// wrong order show up. A new header field should be set here and compared below.
TEST(SXHeader, EveryFieldSurvivesWriteThenRead) {
  TSXHeaderSL h;
  h.Options1 = 0xFF;
  // The product info bit has to be among these, or the version and publisher set below would not
  // be written.
  h.Options2 = 0x1F;
  h.PasswordCheckLength = 128;
  for (int i = 0; i < 128; ++i) h.PasswordCheck[i] = static_cast<uint8_t>(i * 3 + 1);
  for (int i = 0; i < 3; ++i) {
    auto f = std::make_unique<TFileInfo>();
    f->Name = "file" + std::to_string(i) + ".bin";
    f->Compressed = static_cast<uint8_t>(i % 2);
    f->OriginalSize = 1000 + i;
    f->PlainSize = 2000 + i;
    f->StoredSize = 3000 + i;
    // Gives -1, 0 and 1, so a negative index is covered too.
    f->FolderIndex = i - 1;
    h.Files.push_back(std::move(f));
  }
  h.TempFolderIndex = 2;
  h.SetupInfIndex = 1;
  h.DefaultFolder = "<ProgramFilesDir>\\Demo";
  h.Command = "<AppDir>\\app.exe";
  h.CommandParams = "/quiet";
  h.Folders.Add("<ProgramFilesDir>\\Demo");
  // The longest string that a two-byte length prefix can describe.
  h.Folders.Add(std::string(65535, 'L'));
  h.PreviousVersions.Add("<ProductName> 1.0");
  // The highest bit is set to show that the mask is kept as an unsigned 32-bit value.
  h.UninstallFolderMask = 0x80000001;
  h.UninstallDataFolder = "<AppDir>";
  h.UninstallIcon = "<AppDir>\\app.exe,0";
  h.AfterUninstallCmd = "cmd";
  h.AfterUninstallParams = "/c";
  h.AuxStrings1.Add("aux1");
  h.AuxStrings2.Add("aux2a");
  // An empty entry has to count as an entry and not vanish: the list comes back with two.
  h.AuxStrings2.Add("");
  h.StampFiles = 1;
  h.FileStamp = 46000.25;
  h.KeepSetupCopy = 1;
  h.SetupCopyPath = "<WinDir>\\setup.exe";
  h.SetupCopyKey = "Software\\Demo";
  h.RequireAdmin = 1;
  h.AskAllUsers = 1;
  h.ComponentFolderIndex = 1;
  h.DeleteComponents = 1;
  h.DisplayVersion = "2.1.0";
  h.Publisher = "Example Makers";

  TMemoryStream s;
  h.SaveToStream(s);
  const int64_t end = s.Position();
  s.SetPosition(0);
  TSXHeaderSL b;
  ASSERT_TRUE(b.LoadFromStream(s));
  // The reader took exactly the bytes the writer produced. One byte more or less would shift
  // whatever follows the header in a package.
  EXPECT_EQ(s.Position(), end);
  EXPECT_EQ(b.Options1, h.Options1);
  EXPECT_EQ(b.Options2, h.Options2);
  EXPECT_EQ(b.PasswordCheckLength, 128);
  EXPECT_EQ(b.PasswordCheck, h.PasswordCheck);
  ASSERT_EQ(b.FileCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.GetFile(i).Name, h.GetFile(i).Name);
    EXPECT_EQ(b.GetFile(i).Compressed, h.GetFile(i).Compressed);
    EXPECT_EQ(b.GetFile(i).OriginalSize, h.GetFile(i).OriginalSize);
    EXPECT_EQ(b.GetFile(i).PlainSize, h.GetFile(i).PlainSize);
    EXPECT_EQ(b.GetFile(i).StoredSize, h.GetFile(i).StoredSize);
    EXPECT_EQ(b.GetFile(i).FolderIndex, h.GetFile(i).FolderIndex);
  }
  // Three files have the indexes 0 to 2; the first index past them raises instead of returning
  // something.
  EXPECT_THROW(b.GetFile(3), EListError);
  EXPECT_EQ(b.TempFolderIndex, 2);
  EXPECT_EQ(b.SetupInfIndex, 1);
  EXPECT_EQ(b.DefaultFolder, h.DefaultFolder);
  EXPECT_EQ(b.Command, h.Command);
  EXPECT_EQ(b.CommandParams, h.CommandParams);
  EXPECT_EQ(b.FolderCount, 2);
  EXPECT_EQ(b.Folders[1], h.Folders[1]);
  EXPECT_EQ(b.PrevCount, 1);
  EXPECT_EQ(b.PreviousVersions[0], "<ProductName> 1.0");
  EXPECT_EQ(b.UninstallFolderMask, 0x80000001u);
  EXPECT_EQ(b.UninstallDataFolder, h.UninstallDataFolder);
  EXPECT_EQ(b.UninstallIcon, h.UninstallIcon);
  EXPECT_EQ(b.AfterUninstallCmd, h.AfterUninstallCmd);
  EXPECT_EQ(b.AfterUninstallParams, h.AfterUninstallParams);
  EXPECT_EQ(b.AuxStrings1.Text(), h.AuxStrings1.Text());
  EXPECT_EQ(b.AuxStrings2.Count(), 2);
  EXPECT_EQ(b.StampFiles, 1);
  EXPECT_EQ(b.FileStamp, 46000.25);
  EXPECT_EQ(b.KeepSetupCopy, 1);
  EXPECT_EQ(b.SetupCopyPath, h.SetupCopyPath);
  EXPECT_EQ(b.SetupCopyKey, h.SetupCopyKey);
  EXPECT_EQ(b.RequireAdmin, 1);
  EXPECT_EQ(b.AskAllUsers, 1);
  EXPECT_EQ(b.ComponentFolderIndex, 1);
  EXPECT_EQ(b.DeleteComponents, 1);
  EXPECT_EQ(b.DisplayVersion, "2.1.0");
  EXPECT_EQ(b.Publisher, "Example Makers");
}

// Version and publisher follow the guarded group only when the option bit says so: a header
// without the bit has the earlier layout, and one with it that lacks them is damaged.
TEST(SXHeader, ProductInfoIsThereExactlyWhenItsOptionBitIsSet) {
  // The version and publisher are set before the first save as well, which shows that the bit
  // alone decides whether they are written.
  TSXHeaderSL h;
  MakeSampleHeader(h);
  h.DisplayVersion = "1.0";
  h.Publisher = "Maker";
  TMemoryStream plain;
  h.SaveToStream(plain);
  h.Options2 |= so2ProductInfo;
  TMemoryStream withInfo;
  h.SaveToStream(withInfo);
  const std::string a = Bytes(plain), b = Bytes(withInfo);
  // Two strings with two-byte length prefixes: 2 + 3 for "1.0" and 2 + 5 for "Maker", 12 bytes in
  // all.
  ASSERT_EQ(b.size(), a.size() + 2 + 3 + 2 + 5);
  // Byte 1 is Options2 and differs by the new bit. All other bytes of the shorter header have to
  // be the same in both.
  EXPECT_EQ(b.substr(0, 1) + b.substr(2, a.size() - 2), a.substr(0, 1) + a.substr(2));  // Options2 aside
  for (const auto& [bytes, loads, version] :
       {std::tuple{a, true, ""}, std::tuple{b, true, "1.0"}, std::tuple{b.substr(0, b.size() - 1), false, ""}}) {
    TMemoryStream s;
    Load(s, bytes);
    TSXHeaderSL back;
    EXPECT_EQ(back.LoadFromStream(s), loads) << bytes.size();
    if (loads) {
      EXPECT_EQ(back.DisplayVersion, version);
    }
  }
}

TEST(SXHeader, StoredChecksFollowTheSetupPartExactlyWhenTheirBitIsSet) {
  TSXHeaderSL h;
  MakeSampleHeader(h);
  // Four different bytes, so the order in the file can be seen: the lowest, D4, comes first.
  h.Files[0]->StoredCrc = 0xA1B2C3D4;
  h.Options2 |= so2ProductInfo | so2StoredChecks;
  h.DisplayVersion = "2.0";
  TMemoryStream s;
  h.SaveToStream(s);
  const std::string bytes = Bytes(s);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\xD4\xC3\xB2\xA1", 4));  // after the product info
  Load(s, bytes);
  TSXHeaderSL back;
  ASSERT_TRUE(back.LoadFromStream(s));
  EXPECT_EQ(back.DisplayVersion, "2.0");
  EXPECT_EQ(back.Files[0]->StoredCrc, 0xA1B2C3D4u);
  Load(s, bytes.substr(0, bytes.size() - 1));
  // With the bit set the checks are required, so a single missing byte makes the whole header
  // invalid, unlike a cut inside the guarded group.
  EXPECT_FALSE(back.LoadFromStream(s));
  EXPECT_EQ(back.Damage, "the package ends inside the checks of the stored files");
}

TEST(SXHeader, SharedEntriesAreARecordThatTheAuxiliaryStringsDoNotHold) {
  TSXHeaderSL h;
  MakeSampleHeader(h);
  h.Files.push_back(std::make_unique<TFileInfo>(*h.Files[0]));
  h.Files[1]->Shared = true;
  h.AuxStrings1.Add("author's");
  TMemoryStream s;
  h.SaveToStream(s);
  const std::string bytes = Bytes(s);
  EXPECT_NE(bytes.find("shared=1"), std::string::npos);
  Load(s, bytes);
  TSXHeaderSL back;
  ASSERT_TRUE(back.LoadFromStream(s));
  EXPECT_FALSE(back.Files[0]->Shared);
  EXPECT_TRUE(back.Files[1]->Shared);
  EXPECT_EQ(back.AuxStrings1.Text(), h.AuxStrings1.Text());
}

// A task's record is read only in its form: a name, then "=+" or "=-" and its text; the author's
// strings after the format's records stay theirs (sxpack refuses one that starts as a record).
TEST(SXHeader, TasksAreRecordsInTheirFormAndTheirTextsAreConverted) {
  TSXHeaderSL h;
  MakeSampleHeader(h);
  for (const char* task : {"desktop=+Create a link", "assoc=-Open files", "=+no name", "bare", "odd=?text"})
    h.Tasks.Add(task);
  h.AuxStrings1.Add("kept");
  TMemoryStream s;
  h.SaveToStream(s);
  s.SetPosition(0);
  TSXHeaderSL back;
  ASSERT_TRUE(back.LoadFromStream(s));
  EXPECT_EQ(back.Tasks.Text(), "desktop=+Create a link\r\nassoc=-Open files\r\n");
  EXPECT_EQ(back.AuxStrings1.Text(), "kept\r\n");
  back.ConvertTexts([](std::string_view text, unsigned) { return "<" + std::string(text) + ">"; }, 1252);
  EXPECT_EQ(back.Tasks[1], "<assoc=-Open files>");
}

// The files of solid blocks that went through the branch converter: a record beside the shared
// entries', which no other entry may be named in.
TEST(SXHeader, ConvertedEntriesAreARecordOfSolidFilesOnly) {
  TSXHeaderSL h;
  MakeSampleHeader(h);
  h.Files[0]->Compressed = kSolidFirst;
  for (const uint8_t coding : {kSolidNext, kSolidFirst, kDeflated}) {
    h.Files.push_back(std::make_unique<TFileInfo>(*h.Files[0]));
    h.Files.back()->Compressed = coding;
  }
  h.Files[1]->BranchConverted = h.Files[2]->BranchConverted = true;
  h.Files[2]->Shared = true;
  h.AuxStrings1.Add("author's");
  TMemoryStream s;
  h.SaveToStream(s);
  const std::string bytes = Bytes(s);
  EXPECT_NE(bytes.find("x86=1,2"), std::string::npos);
  Load(s, bytes);
  TSXHeaderSL back;
  ASSERT_TRUE(back.LoadFromStream(s));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(back.Files[i]->BranchConverted, i == 1 || i == 2) << i;
  EXPECT_TRUE(back.Files[2]->Shared);
  EXPECT_EQ(back.AuxStrings1.Text(), h.AuxStrings1.Text());

  // A deflated entry named: no setup converts it back, so the package is refused.
  h.Files[3]->BranchConverted = true;
  TMemoryStream bad;
  h.SaveToStream(bad);
  bad.SetPosition(0);
  TSXHeaderSL refused;
  EXPECT_FALSE(refused.LoadFromStream(bad));
  EXPECT_EQ(refused.Damage, "the auxiliary strings is wrong: it names a converted entry outside the solid blocks");
}

std::string Bracketed(std::string_view text, unsigned) { return "[" + std::string(text) + "]"; }

TEST(SXHeader, APackageRecordsItsTextsCodePageAndEveryTextCanBeConverted) {
  TSXHeaderSL h;
  h.Files.push_back(std::make_unique<TFileInfo>());
  h.Files[0]->Name = "a.txt";
  h.Folders.Add("<TempDir>\\x");
  h.PreviousVersions.Add("Old");
  h.Command = "run.exe";
  h.Options2 = so2ProductInfo;
  h.Publisher = "Maker";
  h.AuxStrings1.Add("kept");
  for (const auto& [codePage, marker] :
       {std::pair{0u, ""}, std::pair{kUtf8CodePage, "texts=utf-8"}, std::pair{1251u, "texts=cp1251"}}) {
    h.TextCodePage = codePage;
    TMemoryStream s;
    h.SaveToStream(s);
    EXPECT_EQ(Bytes(s).find("texts=") != std::string::npos, codePage != 0);
    if (*marker != '\0') EXPECT_NE(Bytes(s).find(marker), std::string::npos) << marker;
    s.SetPosition(0);
    TSXHeaderSL b;
    ASSERT_TRUE(b.LoadFromStream(s));
    EXPECT_EQ(b.TextCodePage, codePage);
    EXPECT_EQ(b.AuxStrings1.Count(), 1);  // the marker is the format's, not a text of the package
    b.ConvertTexts(Bracketed, codePage);
    EXPECT_EQ(b.Files[0]->Name, "[a.txt]");
    EXPECT_EQ(b.Folders[0], "[<TempDir>\\x]");
    EXPECT_EQ(b.PreviousVersions[0], "[Old]");
    EXPECT_EQ(b.Command, "[run.exe]");
    EXPECT_EQ(b.Publisher, "[Maker]");
    EXPECT_EQ(b.AuxStrings1[0], "kept");
  }
}

// The head as the builder writes it: header, then message table, then the check put in.
std::string SealedHead(TSXHeaderSL& h) {
  TStringList messages;
  for (int i = 0; i < kMessageCount; ++i) messages.Add(DefaultMessageTexts()[static_cast<size_t>(i)]);
  TMemoryStream s;
  h.SaveToStream(s);
  WriteMessageTable(s, messages);
  if (h.HasHeadCheck) h.WriteHeadCheck(s);
  return Bytes(s);
}

// What reading the head back gives: the header's damage, else the head check's (empty: sound).
std::string HeadReadBack(const std::string& bytes, TSXHeaderSL& back) {
  TMemoryStream s;
  Load(s, bytes);
  TStringList messages;
  if (!back.LoadFromStream(s)) return back.Damage;
  if (!ReadMessageTable(s, messages)) return "message table";
  return back.HeadDamage(s);
}

TEST(SXHeader, TheHeadCheckIsRecordedAfterTheTextsAndFindsAChangeAnywhereInTheHead) {
  TSXHeaderSL h;
  MakeSampleHeader(h);
  h.AuxStrings1.Add("kept");
  h.TextCodePage = kUtf8CodePage;
  h.HasHeadCheck = true;
  const std::string bytes = SealedHead(h);
  const size_t record = bytes.find("check=");
  ASSERT_NE(record, std::string::npos);
  EXPECT_EQ(bytes.find("texts=utf-8") + 11 + 2, record);  // the record follows the texts' one
  EXPECT_EQ(bytes.substr(record + 6, 8), Format("%08X", h.HeadCheck));
  TSXHeaderSL back;
  EXPECT_EQ(HeadReadBack(bytes, back), "");
  EXPECT_TRUE(back.HasHeadCheck);
  EXPECT_EQ(back.HeadCheck, h.HeadCheck);
  EXPECT_EQ(back.TextCodePage, kUtf8CodePage);
  ASSERT_EQ(back.AuxStrings1.Count(), 1);  // the record is the format's, not a text of the package
  EXPECT_EQ(back.AuxStrings1[0], "kept");
  // Each change that the fields themselves do not show, before the record, in it and after it
  // (a name's letter, a folder's letter, a size, the record's digit, the last flag of the setup
  // part, a message): the check names it.
  TMemoryStream header;
  h.SaveToStream(header);
  const size_t lastFlag = static_cast<size_t>(header.Size()) - 1;
  for (const auto& [at, value] :
       {std::pair{bytes.find("qvSetupSrv") + 3, 'E'}, std::pair{bytes.find("<TempDir>") + 1, 't'},
        std::pair{bytes.find("qvSetupSrv.exe") + 16, '\x7F'},
        std::pair{record + 13, bytes[record + 13] == '0' ? '1' : '0'}, std::pair{lastFlag, '\0'},
        std::pair{bytes.find("Extracting"), 'e'}}) {
    ASSERT_NE(at, std::string::npos);
    std::string changed = bytes;
    changed[at] = value;
    ASSERT_NE(changed, bytes) << at;
    TSXHeaderSL damaged;
    EXPECT_NE(HeadReadBack(changed, damaged).find("changed after it was built: they give the CRC-32"),
              std::string::npos)
        << at;
  }
}

TEST(SXHeader, AHeadOfAnEarlierVersionHasNoCheckAndReadsAsBefore) {
  TSXHeaderSL h;
  MakeSampleHeader(h);
  h.AuxStrings1.Add("check=the package's own text");
  const std::string bytes = SealedHead(h);  // as earlier builders wrote it: no record
  TSXHeaderSL back;
  EXPECT_EQ(HeadReadBack(bytes, back), "");
  EXPECT_FALSE(back.HasHeadCheck);
  ASSERT_EQ(back.AuxStrings1.Count(), 1);  // no 8 digits: a text of the package
  EXPECT_EQ(back.AuxStrings1[0], "check=the package's own text");
  EXPECT_EQ(back.Files[0]->Name, "qvSetupSrv.exe");
  EXPECT_EQ(back.Folders[0], "<TempDir>");
  EXPECT_EQ(back.FileStamp, 40034.5);
}

// Writes the low width bytes of value, lowest first: 129 in two bytes becomes 81 00, and -1
// becomes FF FF. The caller sees to it that at + width lies within bytes.
void PutInt(std::string& bytes, size_t at, int32_t value, size_t width = 4) {
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
}

// No package of ours holds such fields: each is a damaged package, not an empty table.
TEST(SXHeader, LengthsCountsAndSizesThatCannotBeRightAreDamage) {
  // Without files: the check length at 2, the file count at 4, the folder count at 16 and
  // the count of previous versions at 20.
  struct Patch {
    const char* what;
    size_t at, width;
    int32_t value;
    const char* damage;  // what the header says of it
  };
  for (const Patch& p : {Patch{"check length -1", 2, 2, -1, "the password check block's length is wrong"},
                         Patch{"check length 129", 2, 2, 129, "the password check block's length is wrong"},
                         Patch{"folder count -1", 16, 4, -1, "the folder count is wrong: it is negative"},
                         Patch{"previous versions -1", 20, 4, -1, "the count of previous versions is wrong"}}) {
    TSXHeaderSL h;
    TMemoryStream s;
    h.SaveToStream(s);
    // The extra zero bytes leave enough data for a check block of 129 bytes, so the header is
    // refused for the length itself and not because the stream ends.
    std::string bytes = Bytes(s) + std::string(200, '\0');
    PutInt(bytes, p.at, p.value, p.width);
    Load(s, bytes);
    TSXHeaderSL b;
    EXPECT_FALSE(b.LoadFromStream(s)) << p.what;
    EXPECT_NE(b.Damage.find(p.damage), std::string::npos) << p.what << ": " << b.Damage;
  }
  // A file count of 0 or less is the format's way of saying "no files".
  for (int32_t count : {-1, -32768}) {
    TSXHeaderSL h;
    TMemoryStream s;
    h.SaveToStream(s);
    std::string bytes = Bytes(s);
    // Only the two bytes of the count are changed. The folder fields follow directly, as they do
    // when the count is 0.
    PutInt(bytes, 4, count, 2);
    Load(s, bytes);
    TSXHeaderSL b;
    EXPECT_TRUE(b.LoadFromStream(s)) << count << ": " << b.Damage;
    EXPECT_TRUE(b.Files.empty());
  }
  struct Sizes {
    const char* what;
    int32_t original, plain, stored;
    bool valid;
  };
  // No size may be negative, and PlainSize may not exceed StoredSize, since enciphering only adds
  // padding: 10 bytes become 16, but 17 cannot come out of 16. INT32_MIN has the same bits as an
  // unsigned 2^31.
  for (const Sizes& c :
       {Sizes{"plain", 10, 0, 10, true}, Sizes{"enciphered", 10, 10, 16, true}, Sizes{"stored -1", 10, 0, -1, false},
        Sizes{"original -1", -1, 0, 10, false}, Sizes{"deciphered -1", 10, -1, 16, false},
        Sizes{"stored 2^31 and more", 10, 0, INT32_MIN, false},
        Sizes{"deciphers to more than stored", 10, 17, 16, false}}) {
    TSXHeaderSL h;
    auto file = std::make_unique<TFileInfo>();
    file->Name = "a.bin";
    file->OriginalSize = c.original;
    file->PlainSize = c.plain;
    file->StoredSize = c.stored;
    h.Files.push_back(std::move(file));
    TMemoryStream s;
    h.SaveToStream(s);
    s.SetPosition(0);
    TSXHeaderSL b;
    EXPECT_EQ(b.LoadFromStream(s), c.valid) << c.what;
  }
}

TEST(SXHeader, EveryTruncationIsInvalidAndNamedButSilentModeIsKnownAfterTheOptionBytes) {
  TSXHeaderSL h;
  MakeSampleHeader(h);
  TStringList messages;
  for (const std::string& t : DefaultMessageTexts()) messages.Add(t);
  TMemoryStream s;
  h.SaveToStream(s);
  const size_t optionsEnd = 2, fileTableEnd = 6 + 33;
  WriteMessageTable(s, messages);
  const std::string whole = Bytes(s);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    TRunState run;
    TCurrentRun current(run);
    Load(s, whole.substr(0, cut));
    TSXHeaderSL b;
    TStringList m;
    EXPECT_FALSE(ReadPackageHeader(s, b, m)) << "cut at " << cut;
    EXPECT_EQ(run.SilentMode, cut >= optionsEnd) << "cut at " << cut;
    // A header cut short says so (the guarded group and the message table read on their own).
    Load(s, whole.substr(0, cut));
    TSXHeaderSL alone;
    if (!alone.LoadFromStream(s))
      EXPECT_EQ(alone.Damage.rfind("the package ends inside ", 0), 0u) << "cut at " << cut << ": " << alone.Damage;
  }
  // Inside an entry, the entry is named.
  Load(s, whole.substr(0, fileTableEnd - 5));
  TSXHeaderSL b;
  EXPECT_FALSE(b.LoadFromStream(s));
  EXPECT_EQ(b.Damage, "the package ends inside entry 1 of the file table");
}

TEST(SXHeader, FailureInTheGuardedGroupDropsOnlyTheComponentFolder) {
  TSXHeaderSL h;
  MakeSampleHeader(h);
  // Saved as 0, a valid index, so the -1 found after loading can come only from the failed read
  // and not from the stored value.
  h.ComponentFolderIndex = 0;
  TMemoryStream s;
  h.SaveToStream(s);
  std::string bytes = Bytes(s);
  Load(s, bytes.substr(0, bytes.size() - 5));  // ends inside ComponentFolderIndex
  TSXHeaderSL b;
  ASSERT_TRUE(b.LoadFromStream(s));
  EXPECT_EQ(b.ComponentFolderIndex, -1);
  // Fields in front of the cut keep what was read, while DeleteComponents, saved as 1, comes back
  // as 0.
  EXPECT_EQ(b.StampFiles, 1);
  EXPECT_EQ(b.RequireAdmin, 1);
  EXPECT_EQ(b.DeleteComponents, 0);
}

TEST(SXHeader, ClearEmptiesTheTableAndTheAuxiliaryLists) {
  TSXHeaderSL h;
  h.Files.push_back(std::make_unique<TFileInfo>());
  h.AuxStrings1.Add("a");
  h.Folders.Add("f");
  h.Clear();
  EXPECT_TRUE(h.Files.empty());
  EXPECT_EQ(h.AuxStrings1.Count(), 0);
  // Clear leaves Folders alone, so a caller that uses the header again still has the old entries
  // there.
  EXPECT_EQ(h.Folders.Count(), 1);
}

}  // namespace
}  // namespace sx
