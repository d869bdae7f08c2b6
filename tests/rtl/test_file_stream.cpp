/*
 * Runs stream and untyped file access, and the attribute helpers, against real files. Each test
 * builds its paths in its own TTempDir. Streams report failure by exception; the untyped file
 * returns an error number from Reset and Rewrite, 0 for success, and throws only from its exact
 * read here. The inner blocks matter: a stream has to go out of scope before the same path is read
 * back or opened in a conflicting mode.
 */
#include "rtl/file_stream.h"

#include <gtest/gtest.h>

#include "rtl/exceptions.h"
#include "tests/support/temp_dir.h"

namespace sx {
namespace {

using test::ReadWholeFile;
using test::TTempDir;
using test::WriteWholeFile;

TEST(FileStream, CreateWriteReopenAndCut) {
  TTempDir dir;
  const std::string path = dir.File("a.bin");
  {
    TFileStream s(path, fmCreate);
    s.WriteBuffer("hello world", 11);
    EXPECT_EQ(s.Size(), 11);
  }
  {
    TFileStream s(path, fmOpenReadWrite | fmShareDenyNone);
    char b[5];
    s.ReadBuffer(b, 5);
    EXPECT_EQ(std::string(b, 5), "hello");
    // The position is 5 after the read, yet 7 is expected next: SetSize leaves the position at the
    // new end.
    s.SetSize(7);
    EXPECT_EQ(s.Position(), 7);
  }
  EXPECT_EQ(ReadWholeFile(path), "hello w");
  // The path still holds 7 bytes, and fmCreate empties an existing file.
  TFileStream s(path, fmCreate);
  EXPECT_EQ(s.Size(), 0);
}

TEST(FileStream, MissingFileRaisesOpenErrorWithTheSystemCode) {
  TTempDir dir;
  try {
    TFileStream s(dir.File("missing.bin"), fmOpenRead);
    // FAIL returns from the test, so an open that succeeds can't pass unnoticed.
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.ErrorCode(), oserr::kFileNotFound);
  }
  EXPECT_THROW(TFileStream(dir.File("no-such-dir/x.bin"), fmCreate), EFCreateError);
}

TEST(BinaryFile, ResetReadsAndReportsErrorsByNumber) {
  TTempDir dir;
  TBinaryFile f;
  EXPECT_EQ(f.Reset(dir.File("missing.dat")), oserr::kFileNotFound);
  EXPECT_FALSE(f.IsOpen());

  WriteWholeFile(dir.File("x.dat"), "abcdef");
  ASSERT_EQ(f.Reset(dir.File("x.dat")), 0);
  EXPECT_EQ(f.FileSize(), 6);
  char b[8];
  EXPECT_EQ(f.BlockRead(b, 4), 4);
  EXPECT_EQ(f.BlockRead(b, 8), 2);  // fewer at the end, no error
  EXPECT_EQ(f.BlockRead(b, 8), 0);
  f.Close();

  ASSERT_EQ(f.Reset(dir.File("x.dat")), 0);
  try {
    // Only 6 bytes exist. BlockRead would return that shorter count, while the exact form raises
    // an error.
    f.BlockReadExact(b, 7);
    FAIL() << "read past the end";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode(), oserr::kReadPastEnd);
  }
  f.Close();

  ASSERT_EQ(f.Rewrite(dir.File("x.dat")), 0);
  f.BlockWrite("xy", 2);
  f.Close();
  EXPECT_EQ(ReadWholeFile(dir.File("x.dat")), "xy");
}

TEST(FileAttributes, ReadOnlyIsSetClearedAndMissingIsMinusOne) {
  TTempDir dir;
  const std::string path = dir.File("ro.dat");
  EXPECT_EQ(FileGetAttr(path), -1);
  WriteWholeFile(path, "x");
  // -1 has every bit set and would look read-only under the mask below, so it is ruled out first.
  ASSERT_NE(FileGetAttr(path), -1);
  EXPECT_EQ(FileGetAttr(path) & faReadOnly, 0);
  ASSERT_TRUE(FileSetAttr(path, faReadOnly));
  EXPECT_NE(FileGetAttr(path) & faReadOnly, 0);
  // Windows refuses to delete a read-only file, so the bit must go before DeleteFileAt below.
  ASSERT_TRUE(FileSetAttr(path, 0));
  EXPECT_EQ(FileGetAttr(path) & faReadOnly, 0);
  EXPECT_NE(FileGetAttr(dir.Path()) & faDirectory, 0);
  EXPECT_TRUE(DeleteFileAt(path));
  EXPECT_FALSE(DeleteFileAt(path));
}

#ifdef _WIN32
TEST(FileStream, SharingModesAreEnforcedBetweenOpeners) {
  TTempDir dir;
  const std::string path = dir.File("shared.bin");
  WriteWholeFile(path, "data");
  {
    TFileStream exclusive(path, fmOpenRead | fmShareExclusive);
    try {
      TFileStream second(path, fmOpenRead | fmShareDenyNone);
      FAIL() << "second open of an exclusive file";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.ErrorCode(), oserr::kSharingViolation);
    }
    TBinaryFile f;
    EXPECT_EQ(f.Reset(path), oserr::kSharingViolation);
  }
  {
    TFileStream denyWrite(path, fmOpenRead | fmShareDenyWrite);
    EXPECT_NO_THROW(TFileStream(path, fmOpenRead | fmShareDenyNone));
    // The second opener denies nothing itself, but the first one's deny-write still bars it from
    // writing.
    EXPECT_THROW(TFileStream(path, fmOpenWrite | fmShareDenyNone), EFOpenError);
  }
  // Two untyped files share one file for reading and writing.
  TBinaryFile a, b;
  ASSERT_EQ(a.Reset(path), 0);
  EXPECT_EQ(b.Reset(path), 0);
}
#endif

}  // namespace
}  // namespace sx
