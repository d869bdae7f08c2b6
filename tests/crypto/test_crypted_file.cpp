/*
 * Tests a file container with an enciphered payload, both through TCryptedFile and by looking at
 * the raw bytes. The file starts with a four-byte header length. The data section follows,
 * enciphered as a whole: payload, zero padding, a 16-byte check block made from the password, and
 * the payload length in four bytes. A caller opens or rewrites the file, selects the data section,
 * reads or writes, and closes; destruction closes too. The errors tested on an open file also
 * close it.
 */
#include "crypto/crypted_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/temp_dir.h"

namespace sx {
namespace {

using test::ReadWholeFile;
using test::TTempDir;
using test::WriteWholeFile;

// Undoes the cipher without TCryptedFile, so that the layout is checked independently. Skipping
// four bytes is enough because these files have a header length of 0.
std::string Decipher(const std::string& file, const std::string& password) {
  std::string data = file.substr(4);
  DecryptBuffer(data.data(), static_cast<int32_t>(data.size()), password);
  return data;
}

void WritePayload(const std::string& path, const std::string& password, const std::string& payload) {
  TCryptedFile f(path, password);
  // Rewrite and then SelectDataSection must come before the first write. Close is what puts the
  // container on disk.
  f.Rewrite();
  f.SelectDataSection();
  f.WriteBuffer(payload.data(), static_cast<int32_t>(payload.size()));
  f.Close();
}

TEST(CryptedFile, EmptyPayloadGivesA28ByteFile) {
  TTempDir dir;
  const std::string path = dir.File("empty.dat");
  {
    TCryptedFile f(path, "password");
    f.Rewrite();
    f.SelectDataSection();
  }  // destruction writes it
  std::string file = ReadWholeFile(path);
  // The check block and the length take 20 bytes, padded to 24 for whole blocks of eight. The
  // header length adds four.
  ASSERT_EQ(file.size(), 28u);
  EXPECT_EQ(file.substr(0, 4), std::string(4, '\0'));
  std::string plain = Decipher(file, "password");
  EXPECT_EQ(plain.substr(0, 4), std::string(4, '\0'));
  // The check block holds the password, filled up with zeros to 16 bytes.
  EXPECT_EQ(plain.substr(4, 16), std::string("password\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(plain.substr(20, 4), std::string(4, '\0'));
}

TEST(CryptedFile, PaddingMakesWholeBlocks) {
  TTempDir dir;
  struct Case {
    size_t payload, dataLength;
  };
  // Payload plus 20 is rounded up to a multiple of 8: 12 gives exactly 32 with no padding, while
  // 13 gives 33 and so 40, with seven bytes of padding.
  for (Case c : {Case{12, 32}, Case{13, 40}, Case{4, 24}, Case{20, 40}}) {
    const std::string path = dir.File("pad.dat");
    std::string payload(c.payload, 'p');
    WritePayload(path, "pw", payload);
    std::string file = ReadWholeFile(path);
    ASSERT_EQ(file.size(), 4 + c.dataLength) << c.payload;
    std::string plain = Decipher(file, "pw");
    EXPECT_EQ(plain.substr(0, c.payload), payload);
    EXPECT_EQ(plain.substr(c.payload, c.dataLength - 20 - c.payload), std::string(c.dataLength - 20 - c.payload, '\0'));
    uint32_t u;
    std::memcpy(&u, plain.data() + c.dataLength - 4, 4);
    // The stored length is that of the payload without padding, so a reader can tell added zeros
    // from data.
    EXPECT_EQ(u, c.payload);
  }
}

TEST(CryptedFile, TypedValuesRoundTripAndReadingPastTheEndCloses) {
  TTempDir dir;
  const std::string path = dir.File("typed.dat");
  {
    TCryptedFile f(path, "a password longer than sixteen characters");
    f.Rewrite();
    f.SelectDataSection();
    f.WriteByte(0xFE);
    f.WriteInteger(-123456);
    f.WriteString("C:\\Program Files\\Demo\\app.exe");
    f.WriteString("");
    f.WriteInteger(7);
  }
  TCryptedFile f(path, "a password longer than sixteen characters");
  f.Open();
  f.SelectDataSection();
  // One byte, an integer of 4, a string of 4 + 29, an empty string of 4 and an integer of 4. Each
  // string carries its length in four bytes.
  EXPECT_EQ(f.PayloadLength(), 1 + 4 + 4 + 29 + 4 + 4);
  EXPECT_EQ(f.ReadByte(), 0xFE);
  EXPECT_EQ(f.ReadInteger(), -123456);
  EXPECT_EQ(f.ReadString(), "C:\\Program Files\\Demo\\app.exe");
  EXPECT_EQ(f.ReadString(), "");
  EXPECT_EQ(f.ReadInteger(), 7);
  // The payload is used up. The padding behind it must not be handed out as data.
  EXPECT_THROW(f.ReadByte(), ECryptedFileReadError);
  EXPECT_FALSE(f.IsOpen());
}

TEST(CryptedFile, EmptyStringIsFourZeroBytes) {
  TTempDir dir;
  const std::string path = dir.File("s.dat");
  {
    TCryptedFile f(path, "pw");
    f.Rewrite();
    f.SelectDataSection();
    f.WriteString("");
  }
  std::string plain = Decipher(ReadWholeFile(path), "pw");
  EXPECT_EQ(plain.substr(0, 4), std::string(4, '\0'));
  uint32_t u;
  std::memcpy(&u, plain.data() + plain.size() - 4, 4);
  // Just the four-byte length of the string was stored, with no terminator after it.
  EXPECT_EQ(u, 4u);
}

TEST(CryptedFile, WrongPasswordIsDetectedEvenWithTheSameFirst16Characters) {
  TTempDir dir;
  const std::string path = dir.File("pw.dat");
  WritePayload(path, "0123456789abcdef-one", "payload");
  // The first wrong password would give the same check block, since the block holds 16 characters.
  // It is still refused because the whole password is the key, so the stored block deciphers to
  // other bytes.
  for (const char* wrong : {"0123456789abcdef-two", "other", ""}) {
    TCryptedFile f(path, wrong);
    f.Open();
    // Open succeeds with a wrong password. The check is made when the section is selected.
    EXPECT_THROW(f.SelectDataSection(), ECryptedFilePasswordInvalid) << wrong;
    EXPECT_FALSE(f.IsOpen());
  }
  try {
    TCryptedFile f(path, "other");
    f.Open();
    f.SelectDataSection();
  } catch (const ECryptedFileError& e) {
    EXPECT_EQ(e.Message(), "Encrypted file: " + path + ". Password invalid");
  }
}

TEST(CryptedFile, OpenErrors) {
  TTempDir dir;
  TCryptedFile missing(dir.File("missing.dat"), "pw");
  EXPECT_THROW(missing.Open(), ECryptedFileOpenError);
  WriteWholeFile(dir.File("empty.dat"), "");
  TCryptedFile empty(dir.File("empty.dat"), "pw");
  EXPECT_THROW(empty.Open(), ECryptedFileOpenError);
  WriteWholeFile(dir.File("tiny.dat"), "ab");
  TCryptedFile tiny(dir.File("tiny.dat"), "pw");
  // Two bytes are too few for the header length. This surfaces as EInOutError, unlike the empty
  // file, which is reported as an open error.
  EXPECT_THROW(tiny.Open(), EInOutError);
  EXPECT_FALSE(tiny.IsOpen());
}

TEST(CryptedFile, ForeignFilesAreRejectedBeforeUse) {
  TTempDir dir;
  // Copies the number's bytes as they lie in memory, which on Windows is low byte first, as the
  // file stores them.
  auto le = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const std::string path = dir.File("foreign.dat");
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case atOpen[] = {
      {"negative header length", le(-8) + std::string(32, 'x')},
      {"header longer than the file", le(100) + std::string(32, 'x')},
      {"data section under 20 bytes", le(0) + std::string(16, 'x')},
      {"data section not whole blocks", le(0) + std::string(30, 'x')},
  };
  for (const Case& c : atOpen) {
    WriteWholeFile(path, c.bytes);
    TCryptedFile f(path, "pw");
    // These faults show in the lengths alone, so Open finds them before the password matters. For
    // example, 30 bytes are more than the required 20 but no multiple of 8.
    EXPECT_THROW(f.Open(), ECryptedFileReadError) << c.what;
    EXPECT_FALSE(f.IsOpen()) << c.what;
  }

  // The right check block, but a payload length larger than the section.
  std::string plain = std::string(12, '\0') + std::string("pw", 2) + std::string(14, '\0') + le(13);
  // The section is 12 + 16 + 4 = 32 bytes, which leaves room for 12 bytes of payload, but the
  // stored length says 13. The check block is right, so the length is tested on its own.
  EncryptBuffer(plain.data(), 32, "pw");
  WriteWholeFile(path, le(0) + plain);
  TCryptedFile f(path, "pw");
  f.Open();
  EXPECT_THROW(f.SelectDataSection(), ECryptedFileReadError);
  EXPECT_FALSE(f.IsOpen());
}

TEST(CryptedFile, WrongModeOrNoSectionRaisesAndCloses) {
  TTempDir dir;
  const std::string path = dir.File("m.dat");
  WritePayload(path, "pw", "abcd");
  char b[4];
  {
    TCryptedFile f(path, "pw");
    f.Open();
    // No section has been selected yet. The error closes the file, so the calls below meet a
    // closed file and each reports that with its own exception type.
    EXPECT_THROW(f.ReadBuffer(b, 1), ECryptedFileSectionIOError);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_THROW(f.SelectDataSection(), ECryptedFileSectionIOError);
    EXPECT_THROW(f.ReadBuffer(b, 1), ECryptedFileReadError);
  }
  {
    TCryptedFile f(path, "pw");
    f.Open();
    f.SelectDataSection();
    // The file was opened for reading, and a write is refused even with the section selected.
    EXPECT_THROW(f.WriteBuffer(b, 1), ECryptedFileWriteError);
    EXPECT_FALSE(f.IsOpen());
  }
  {
    TCryptedFile f(path, "pw");
    f.Rewrite();
    EXPECT_THROW(f.WriteBuffer(b, 1), ECryptedFileSectionIOError);
  }
  // The failed write still wrote out what there was: an empty, valid container.
  EXPECT_EQ(ReadWholeFile(path).size(), 28u);
}

TEST(CryptedFile, RewriteClearsReadOnlyAndCloseRestoresIt) {
  TTempDir dir;
  const std::string path = dir.File("ro.dat");
  WritePayload(path, "pw", "first");
  ASSERT_TRUE(FileSetAttr(path, FileGetAttr(path) | faReadOnly));
  {
    TCryptedFile f(path, "pw");
    f.Rewrite();
    // The attribute has to go before the file can be opened for writing. It is remembered, and set
    // again when the file is closed at the end of this block.
    EXPECT_EQ(FileGetAttr(path) & faReadOnly, 0);
    f.SelectDataSection();
    f.WriteString("second");
  }
  EXPECT_NE(FileGetAttr(path) & faReadOnly, 0);
  TCryptedFile f(path, "pw");
  // A file marked read-only can still be opened for reading.
  f.Open();
  f.SelectDataSection();
  EXPECT_EQ(f.ReadString(), "second");
}

TEST(CryptedFile, ReopeningWhileWritingWritesOutFirst) {
  TTempDir dir;
  const std::string path = dir.File("re.dat");
  TCryptedFile f(path, "pw");
  f.Rewrite();
  f.SelectDataSection();
  f.WriteInteger(42);
  f.Open();  // closes, so the file is written, then reads it
  f.SelectDataSection();
  EXPECT_EQ(f.ReadInteger(), 42);
}

#ifdef _WIN32
TEST(CryptedFile, FileHeldExclusivelyElsewhereIsAccessDenied) {
  TTempDir dir;
  const std::string path = dir.File("locked.dat");
  WritePayload(path, "pw", "x");
  // While this stream lives, Windows refuses every other open of the file. Both Open and Rewrite
  // must report that as access denied and not as a general open error.
  TFileStream holder(path, fmOpenRead | fmShareExclusive);
  TCryptedFile f(path, "pw");
  EXPECT_THROW(f.Open(), ECryptedFileAccessDenied);
  EXPECT_THROW(f.Rewrite(), ECryptedFileAccessDenied);
}
#endif

}  // namespace
}  // namespace sx
