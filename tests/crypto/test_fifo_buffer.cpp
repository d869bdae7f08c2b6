/*
 * Checks a byte queue kept in a chain of blocks: how large the blocks become, when drained ones go
 * away, and that bytes come out in the order they went in. The tests fill the buffer with a
 * computed pattern and compare what they read back, so a lost, doubled or swapped byte shows.
 * Several also look at BlockCount and Capacity, and the last one moves bytes between the buffer
 * and real files.
 */
#include "crypto/fifo_buffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "tests/support/temp_dir.h"

namespace sx {
namespace {

// 131 is odd, so the low byte takes 256 different values before it repeats; i >> 9 then alters the
// sequence every 512 bytes, which makes blocks in the wrong order unlikely to compare equal.
std::string Pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17) ^ (i >> 9));
  return s;
}

std::string ReadAll(TFIFOBuffer& f, int32_t n) {
  std::string out(static_cast<size_t>(n), '\0');
  f.Read(out.data(), n);
  return out;
}

TEST(FIFOBuffer, CreationBounds) {
  struct Case {
    int32_t minBlock, maxBlock;
    uint32_t options;
    int32_t expectMin, expectMax;
  };
  // A minimum of 0 falls back to 255 and a maximum of 300000 to 65535, each leaving the other
  // bound alone. With 500 over 100 both fall back. Fixed blocks take the minimum for both, and
  // 262144 is still accepted.
  const Case cases[] = {
      {100, 1000, 0, 100, 1000},
      {0, 1000, 0, 255, 1000},
      {100, 300000, 0, 100, 65535},
      {500, 100, 0, 255, 65535},
      {100, 1000, foFixedBlocks, 100, 100},
      {262144, 262144, 0, 262144, 262144},
  };
  for (const Case& c : cases) {
    TFIFOBuffer f(c.minBlock, c.maxBlock, c.options);
    EXPECT_EQ(f.MinBlockSize(), c.expectMin) << c.minBlock << "/" << c.maxBlock;
    EXPECT_EQ(f.MaxBlockSize(), c.expectMax) << c.minBlock << "/" << c.maxBlock;
  }
  TFIFOBuffer d;
  EXPECT_EQ(d.Count(), 0);
  EXPECT_EQ(d.BlockCount(), 0);
}

TEST(FIFOBuffer, BlockSizesFollowTheRequest) {
  std::string data = Pattern(70000);
  TFIFOBuffer a;
  a.Write(data.data(), 100);
  ASSERT_EQ(a.BlockCount(), 1);
  EXPECT_EQ(a.BlockSize(0), 255);

  TFIFOBuffer b;
  b.Write(data.data(), 1000);
  ASSERT_EQ(b.BlockCount(), 1);
  EXPECT_EQ(b.BlockSize(0), 1000);

  TFIFOBuffer c;
  // One request above the maximum is split: 65535 bytes fill the first block and the remaining
  // 4465 get a second of just that size.
  c.Write(data.data(), 70000);
  ASSERT_EQ(c.BlockCount(), 2);
  EXPECT_EQ(c.BlockSize(0), 65535);
  EXPECT_EQ(c.BlockSize(1), 70000 - 65535);
  EXPECT_EQ(ReadAll(c, 70000), data);
}

TEST(FIFOBuffer, ConsumedBlocksAreReleased) {
  TFIFOBuffer f;
  std::string data = Pattern(10);
  f.Write(data.data(), 10);
  EXPECT_EQ(ReadAll(f, 10), data);
  EXPECT_EQ(f.BlockCount(), 0);
  EXPECT_EQ(f.Capacity(), 0);
}

TEST(FIFOBuffer, ReadingOrPeekingPastTheEndRaisesAndChangesNothing) {
  TFIFOBuffer f;
  char b[8];
  try {
    f.Read(b, 1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Read beyond end of FIFO buffer");
  }
  EXPECT_EQ(f.Count(), 0);

  std::string data = Pattern(300);
  f.Write(data.data(), 300);
  // 296 + 4 ends exactly at byte 300 and is allowed; 297 + 4 is one byte too many.
  f.Peek(296, b, 4);
  EXPECT_EQ(std::string(b, 4), data.substr(296));
  EXPECT_THROW(f.Peek(297, b, 4), Exception);
  std::string rest(301, '\0');
  EXPECT_THROW(f.Read(rest.data(), 301), Exception);
  EXPECT_EQ(f.Count(), 300);
  EXPECT_EQ(ReadAll(f, 300), data) << "the failed read removed nothing";
}

TEST(FIFOBuffer, NegativeOffsetsAndCountsAreRejected) {
  TFIFOBuffer f;
  std::string data = Pattern(20);
  f.Write(data.data(), 20);
  char b[4];
  EXPECT_THROW(f.Peek(-1, b, 2), Exception);
  EXPECT_THROW(f.Peek(0, b, -1), Exception);
  EXPECT_THROW(f.Read(b, -1), Exception);
  EXPECT_THROW(f.Write(b, -1), Exception);
  EXPECT_EQ(f.Count(), 20);
}

TEST(FIFOBuffer, OrderSurvivesMixedWritesReadsAndBlockBoundaries) {
  for (uint32_t options :
       {uint32_t(foReleaseConsumed), uint32_t(foRecycle), uint32_t(0), uint32_t(foFixedBlocks | foReleaseConsumed)}) {
    std::mt19937 rng(7 + options);
    TFIFOBuffer f(16, 300, options);
    std::string expected, got, source = Pattern(200000, options);
    size_t written = 0;
    while (written < source.size()) {
      size_t w = std::min<size_t>(source.size() - written, rng() % 700);
      f.Write(source.data() + written, static_cast<int32_t>(w));
      written += w;
      // The modulo by Count() + 1 gives 0 to Count(), so the read never asks for more than is
      // held, and an empty buffer causes no division by zero.
      int32_t r = static_cast<int32_t>(rng() % 700) % (f.Count() + 1);
      got += ReadAll(f, r);
    }
    got += ReadAll(f, f.Count());
    EXPECT_EQ(got, source) << "options " << options;
  }
}

TEST(FIFOBuffer, CyclingASectionKeepsItsBytesInOrder) {
  TFIFOBuffer f;
  std::string data = Pattern(50000);
  f.Write(data.data(), 50000);
  std::vector<char> piece(4096);
  // 50000 is twelve pieces of 4096 and one of 848. Once each byte has gone from front to back, the
  // first is in front again.
  for (int32_t done = 0; done < 50000;) {
    int32_t n = std::min<int32_t>(4096, 50000 - done);
    f.Read(piece.data(), n);
    f.Write(piece.data(), n);
    done += n;
  }
  EXPECT_EQ(ReadAll(f, 50000), data);
}

TEST(FIFOBuffer, RecycledBlocksAreReused) {
  // With foRecycle the drained block stays, so the later 900 bytes fit into its 1000.
  TFIFOBuffer f(255, 65535, foRecycle);
  std::string data = Pattern(1000);
  f.Write(data.data(), 1000);
  EXPECT_EQ(ReadAll(f, 1000), data);
  EXPECT_EQ(f.BlockCount(), 1);
  EXPECT_EQ(f.Capacity(), 1000);
  std::string again = Pattern(900, 3);
  f.Write(again.data(), 900);
  EXPECT_EQ(f.BlockCount(), 1);  // no new block
  EXPECT_EQ(ReadAll(f, 900), again);
}

TEST(FIFOBuffer, LoadAndSaveThroughAFile) {
  test::TTempDir dir;
  std::string data = Pattern(10000);
  test::WriteWholeFile(dir.File("in.bin"), data);
  TBinaryFile in;
  ASSERT_EQ(in.Reset(dir.File("in.bin")), 0);
  TFIFOBuffer f;
  EXPECT_EQ(f.LoadFromFile(in, 6000), 6000);
  EXPECT_EQ(f.LoadFromFile(in, 6000), 4000);  // fewer left than asked
  EXPECT_EQ(f.Count(), 10000);
  in.Close();

  TBinaryFile out;
  ASSERT_EQ(out.Rewrite(dir.File("out.bin")), 0);
  f.SaveToFile(out, 9000);
  out.Close();
  EXPECT_EQ(test::ReadWholeFile(dir.File("out.bin")), data.substr(0, 9000));
  EXPECT_EQ(f.Count(), 1000);
  // 1000 bytes are still held, so the exception for these 10 comes from the file and not from a
  // short buffer.
  EXPECT_THROW(f.SaveToFile(out, 10), EInOutError);  // the file is closed
}

}  // namespace
}  // namespace sx
