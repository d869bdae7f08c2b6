/*
 * Puts stored entries through the decoder and checks that good ones come back byte for byte and
 * that bad ones raise an error. The entries are made in memory: Pattern gives the data, Compress
 * and then Encipher turn it into what a package holds, and DecodeFile undoes these steps in
 * reverse. The Decode helper runs an entry twice, with the zlib sum checked by the inflater and
 * then by way of TSummingMemory, and passes an error on only after comparing both outcomes. Other
 * tests drive the decompression stream, the virtual memory stream and the CRC directly.
 */
#include "storage/decode_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "rtl/exceptions.h"
#include "storage/crc32.h"
#include "storage/decompression_stream.h"
#include "storage/virtual_memory_stream.h"
#include "tests/storage/package_builder.h"

namespace sx {
namespace {

using test::Bytes;
using test::Compress;
using test::Encipher;
using test::Load;
using test::Pattern;

// A target that lends a small room and sums what it is given, as the writer thread does.
class TSummingMemory : public TMemoryStream, public TSummingTarget {
 public:
  // Bytes arrive here directly or through Commit, so the sum covers what is stored, in the order
  // it is stored.
  int32_t Write(const void* buffer, int32_t count) override {
    sum_ = adler32_z(sum_, static_cast<const Bytef*>(buffer), static_cast<size_t>(count));
    return TMemoryStream::Write(buffer, count);
  }
  uint8_t* Room(int32_t& size) override {
    size = sizeof room_;
    return room_;
  }
  // Commit must go through the Write above: storing the lent bytes any other way would leave them
  // out of the sum.
  void Commit(int32_t count) override { Write(room_, count); }
  uint32_t FinishAndSum() override { return sum_; }

 private:
  // Adler-32 starts at 1, which is also the sum of an empty entry.
  uint32_t sum_ = 1;
  uint8_t room_[1000];
};

// Decoded by the inflater's own check and, once more, with the check left to a summing target:
// both must agree on every entry, good or bad.
std::string Decode(const std::string& stored, const std::string& password, uint8_t compressed, int32_t plainSize) {
  TFileInfo file;
  file.Compressed = compressed;
  file.PlainSize = plainSize;
  file.StoredSize = static_cast<int32_t>(stored.size());
  TMemoryStream source, target;
  Load(source, stored);
  // The failure is noted and not passed on at once, so that the second run takes place for bad
  // entries too.
  bool ownCheckFailed = false;
  try {
    EXPECT_TRUE(DecodeFile(source, target, password, file));
  } catch (const EZDecompressionError&) {
    ownCheckFailed = true;
  }
  // The second run needs a source of its own, as the first has already read the other one.
  TMemoryStream again;
  Load(again, stored);
  TSummingMemory summing;
  bool callersCheckFailed = false;
  try {
    // The same object is passed twice, as the stream to write to and as the target that answers
    // for the sum.
    EXPECT_TRUE(DecodeFile(again, summing, password, file, &summing));
  } catch (const EZDecompressionError&) {
    callersCheckFailed = true;
  }
  EXPECT_EQ(callersCheckFailed, ownCheckFailed);
  // Raised again only now, for the callers that expect a bad entry to throw.
  if (ownCheckFailed) throw EZDecompressionError("error");
  EXPECT_EQ(Bytes(summing), Bytes(target));
  return Bytes(target);
}

TEST(DecodeFile, AllFourChains) {
  const std::string data = Pattern(300000);
  const std::string packed = Compress(data, 9);
  EXPECT_EQ(Decode(data, "", 0, 0), data);
  EXPECT_EQ(Decode(packed, "", 1, 0), data);
  // With a password, the last argument is the length before padding. For a compressed entry that
  // is the packed length, not the length of the data: the padding has to be cut off before
  // inflating, since bytes after the stream's end are an error.
  EXPECT_EQ(Decode(Encipher(data, "pw"), "pw", 0, static_cast<int32_t>(data.size())), data);
  EXPECT_EQ(Decode(Encipher(packed, "pw"), "pw", 1, static_cast<int32_t>(packed.size())), data);
}

TEST(DecodeFile, ACheckLeftToTheTargetFindsTheTrailerWhereverTheInputIsCut) {
  // Stored blocks make the stream's length exact: its trailer then ends 1 to 4 bytes into the
  // inflater's next 64 KiB of input, or exactly at its end.
  for (size_t over = 0; over <= 4; ++over) {
    std::string data, packed;
    // With one stored block, the packed size is the data plus 2 bytes of header, 5 of block header
    // and 4 of trailer: 65525 bytes give 65536, so over is 0, and 65529 give 65540, so over is 4.
    // The search also copes with a different split into blocks.
    for (size_t n = 65536 - 20; n < 65536 + 20; ++n) {
      data = Pattern(n, 3);
      packed = Compress(data, 0);
      if (packed.size() % 65536 == over) break;
    }
    // Fails if none of the 40 lengths gave the wanted overhang, as the checks below would then
    // test another cut.
    ASSERT_EQ(packed.size() % 65536, over);
    EXPECT_EQ(Decode(packed, "", 1, 0), data) << over;
    std::string wrongSum = packed;
    // Hits a byte of the trailer each time. For an overhang of 0 to 3 it is the one at offset
    // 65535, the last before the cut; for 4 it is the trailer's last byte, at offset 65539.
    wrongSum[wrongSum.size() - 1 - over % 4] ^= 0x01;
    EXPECT_THROW(Decode(wrongSum, "", 1, 0), EZDecompressionError) << over;
  }
}

TEST(DecodeFile, EncryptedThirteenBytesGiveExactlyThirteen) {
  const std::string plain = "thirteen byte";
  std::string stored = Encipher(plain, "k");
  // 13 bytes are padded to two blocks of 8, and the recorded size of 13 must take the three added
  // zeros off again.
  ASSERT_EQ(stored.size(), 16u);
  EXPECT_EQ(Decode(stored, "k", 0, 13), plain);
}

TEST(DecodeFile, EmptyEntries) {
  EXPECT_EQ(Decode("", "", 0, 0), "");
  // Even without data, a zlib stream has its header, an end block and a trailer, so this input is
  // not empty.
  EXPECT_EQ(Decode(Compress(""), "", 1, 0), "");
}

TEST(DecodeFile, CompressedDataMustBeExactlyOneZlibStream) {
  const std::string data = Pattern(100000);
  const std::string packed = Compress(data);
  EXPECT_EQ(packed.substr(0, 1), "\x78");
  struct Case {
    const char* what;
    std::string stored;
  };
  // Each case breaks one thing only. Without its trailer, the stream still holds all the data, so
  // just the missing sum gives it away. The dictionary case has a header whose check value is
  // right (0x78BB is a multiple of 31), so that it is refused for the dictionary and not for a bad
  // header.
  const Case bad[] = {
      {"data after the end mark", packed + "x"},
      {"stream cut short", packed.substr(0, packed.size() / 2)},
      {"trailer missing", packed.substr(0, packed.size() - 4)},
      {"damaged", packed.substr(0, 100) + std::string(50, '\x55') + packed.substr(150)},
      {"asks for a preset dictionary", std::string("\x78\xBB\x00\x00\x00\x01", 6) + packed.substr(2)},
  };
  for (const Case& c : bad) EXPECT_THROW(Decode(c.stored, "", 1, 0), EZDecompressionError) << c.what;
  // A wrong password garbles the compressed bytes, which zlib then rejects.
  EXPECT_THROW(Decode(Encipher(packed, "right"), "wrong", 1, static_cast<int32_t>(packed.size())),
               EZDecompressionError);
}

// Two LZMA streams as a solid block stores them: the five bytes of properties (lc 3, lp 0, pb 2,
// a 64 KiB dictionary), then the data with its end mark, made by liblzma's raw encoder.
const uint8_t kFirstStream[] = {0x5D, 0x00, 0x00, 0x01, 0x00, 0x00, 0x22, 0x19, 0x49, 0xA7, 0x1E, 0x91,
                                0xC6, 0xFE, 0x55, 0x40, 0xB5, 0x61, 0xF7, 0xC5, 0xEB, 0x5B, 0x04, 0xD4,
                                0x13, 0xD9, 0x05, 0xC2, 0xFF, 0xFF, 0xFC, 0x83, 0xD0, 0x00};
const uint8_t kSecondStream[] = {0x5D, 0x00, 0x00, 0x01, 0x00, 0x00, 0x39, 0x99, 0x48, 0x91,
                                 0xB1, 0x69, 0x96, 0x07, 0xEE, 0x10, 0x1C, 0x4F, 0x35, 0x11,
                                 0x3E, 0xD3, 0x76, 0xFF, 0xFF, 0x89, 0x30, 0x00, 0x00};

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The LZMA streams of a solid block decode one after the other, plain or enciphered; what is
// not a whole stream (cut inside its properties or its data, damaged, asking for more memory
// than a package may) is a read error, never a shorter file.
TEST(DecodeFile, SolidBlocksAreLzmaStreamsOneAfterTheOther) {
  const std::string first(reinterpret_cast<const char*>(kFirstStream), sizeof kFirstStream);
  const std::string second(reinterpret_cast<const char*>(kSecondStream), sizeof kSecondStream);
  const std::string text = Repeated("Demo product\r\n", 40);
  // Calls DecodeFile directly and not through Decode, whose second run compares zlib sums, which
  // these streams do not carry.
  auto decode = [](const std::string& stored, const std::string& password = "", int32_t plainSize = 0) {
    TFileInfo file;
    file.Compressed = kSolidFirst;
    file.PlainSize = plainSize;
    TMemoryStream source, target;
    Load(source, stored);
    DecodeFile(source, target, password, file);
    return Bytes(target);
  };
  EXPECT_EQ(decode(first), text);
  EXPECT_EQ(decode(first + second), text + "second stream");
  // The two streams take 34 + 29 = 63 bytes, padded to 64. The recorded size keeps the added zero
  // from being read as the start of a third stream.
  EXPECT_EQ(decode(Encipher(first + second, "pw"), "pw", static_cast<int32_t>(first.size() + second.size())),
            text + "second stream");
  std::string damaged = first;
  // Offset 12 lies behind the five bytes of properties, so it is the coded data that is damaged.
  damaged[12] = static_cast<char>(damaged[12] ^ 0x40);
  std::string huge = first;
  // Bytes 1 to 4 hold the dictionary size, lowest byte first, so setting the last one turns
  // 0x00010000 into 0x10010000.
  huge[4] = 0x10;  // a dictionary of 256 MiB
  struct Case {
    const char* what;
    std::string stored;
  };
  // In the second case a whole stream comes first, so the error must be raised even after good
  // output. 0xE1 is 225, the first value too large for the properties byte, which stays below 9 *
  // 5 * 5.
  for (const Case& c :
       {Case{"cut inside the data", first.substr(0, 20)},
        Case{"cut inside the properties", first + second.substr(0, 3)}, Case{"damaged", damaged},
        Case{"a dictionary beyond the limit", huge}, Case{"bad properties", std::string(1, '\xE1') + first.substr(1)}})
    EXPECT_THROW(decode(c.stored), EReadError) << c.what;
}

TEST(DecompressionStream, ZlibErrorsSayErrorAndWritingIsRefused) {
  TMemoryStream source;
  Load(source, "not zlib at all");
  TDecompressionStream z(source);
  char b[16];
  try {
    // Building the stream on bad data raises nothing; the error comes with the first read.
    z.Read(b, 16);
    FAIL();
  } catch (const EZDecompressionError& e) {
    EXPECT_EQ(e.Message(), "error");
  }
  EXPECT_THROW(z.Write(b, 1), EZDecompressionError);
}

TEST(DecompressionStream, RefillsFromWhereItsLastReadEndedEvenIfTheSourceMoved) {
  const std::string data = Pattern(400000, 5);
  TMemoryStream source;
  Load(source, Compress(data, 1));
  TDecompressionStream z(source);
  std::string out(data.size(), '\0');
  int32_t done = 0;
  while (done < static_cast<int32_t>(data.size())) {
    int32_t n = z.Read(out.data() + done, 50000);
    ASSERT_GT(n, 0);
    done += n;
    // A refill from the source's current position would feed the packed data's beginning to the
    // inflater again, so the stream has to keep its own place.
    source.SetPosition(0);  // someone else moves the source
  }
  EXPECT_EQ(out, data);
  EXPECT_EQ(z.Position(), static_cast<int64_t>(data.size()));
}

TEST(VirtualMemoryStream, GrowsInGranularityStepsAndSizeFollowsWrites) {
  const int32_t granularity = 4 << 20;
  TVirtualMemoryStream s(granularity, true);
  std::string chunk = Pattern(61440, 9);
  s.WriteBuffer(chunk.data(), 61440);
  EXPECT_EQ(s.Capacity(), granularity);
  EXPECT_EQ(s.RegionsCommitted(), 1);
  // 68 pieces of 61440 bytes make 4177920, still below the 4194304 of one step; 69 make 4239360
  // and need a second.
  for (int i = 2; i <= 68; ++i) s.WriteBuffer(chunk.data(), 61440);
  EXPECT_EQ(s.Capacity(), granularity);
  EXPECT_EQ(s.RegionsCommitted(), 1);
  EXPECT_EQ(s.Size(), 68 * 61440);
  s.WriteBuffer(chunk.data(), 61440);  // the 69th passes 4 MiB
  EXPECT_EQ(s.Capacity(), 2 * granularity);
  EXPECT_EQ(s.RegionsCommitted(), 2);
  EXPECT_EQ(s.Size(), 69 * 61440);
  // Growing must keep what was written before and leave it in one unbroken range, as Memory is
  // read here across both steps.
  for (int i = 0; i < 69; ++i)
    ASSERT_EQ(std::string(static_cast<const char*>(s.Memory()) + i * 61440, 61440), chunk) << i;

  // A write in the middle drops what lay behind it: one byte at position 100 leaves a size of 101.
  s.SetPosition(100);
  s.WriteBuffer("x", 1);
  EXPECT_EQ(s.Size(), 101);  // trimmed to the position
}

TEST(VirtualMemoryStream, GranularityIsRoundedUpToWholePages) {
  const int32_t page = SystemPageSize();
  // One byte over a page takes a second page, while an exact multiple stays as it is.
  EXPECT_EQ(TVirtualMemoryStream(page + 1, false).Granularity(), 2 * page);
  EXPECT_EQ(TVirtualMemoryStream(page, false).Granularity(), page);
  TVirtualMemoryStream s(page, false);
  s.WriteBuffer("abc", 3);
  EXPECT_EQ(s.Capacity(), page);
  s.Clear();
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
}

TEST(VirtualMemoryStream, StagesAFileForTheDecodeChain) {
  const std::string data = Pattern(1 << 20, 3);
  const std::string packed = Compress(data);
  TMemoryStream source;
  Load(source, packed);
  TVirtualMemoryStream staged(4 << 20, true);
  staged.CopyFrom(source, static_cast<int64_t>(packed.size()));
  // The copy leaves the position at the end, and decoding reads from the position onwards.
  staged.SetPosition(0);
  TMemoryStream target;
  TFileInfo file;
  file.Compressed = 1;
  DecodeFile(staged, target, "", file);
  EXPECT_EQ(Bytes(target), data);
}

TEST(DecodeFile, ARecordedSizeIsHeldToInEveryChain) {
  const std::string data = Pattern(200000, 4);
  const std::string packed = Compress(data, 6);
  for (const bool compressed : {false, true}) {
    // The right size, one far too low, and the two that miss it by a single byte.
    for (const int32_t recorded : {200000, 10, 199999, 200001}) {
      TFileInfo file;
      file.Compressed = compressed ? 1 : 0;
      file.OriginalSize = recorded;
      const std::string& stored = compressed ? packed : data;
      file.StoredSize = static_cast<int32_t>(stored.size());
      TMemoryStream source, target;
      Load(source, stored);
      if (recorded == 200000) {
        EXPECT_TRUE(DecodeFile(source, target, "", file, nullptr, nullptr, TDecodedSize::Recorded));
        EXPECT_EQ(Bytes(target), data);
        continue;
      }
      try {
        DecodeFile(source, target, "", file, nullptr, nullptr, TDecodedSize::Recorded);
        ADD_FAILURE() << recorded << " accepted";
      } catch (const EReadError& e) {
        // Too much data is noticed while decoding, before the full length is known, so the message
        // names only the limit. Too little shows at the end, when both numbers can be given.
        const std::string expected = recorded < 200000
                                         ? "it decodes to more than the " + std::to_string(recorded) + " bytes"
                                         : "it decodes to 200000 bytes instead of the 200001";
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
      }
      // A size that lies low costs at most one buffer of writing, not the whole file.
      if (recorded == 10) EXPECT_LE(target.Size(), 61440);
      // Sizes are not checked where the entry records none (a compressed resource).
      Load(source, stored);
      TMemoryStream any;
      EXPECT_TRUE(DecodeFile(source, any, "", file));
      EXPECT_EQ(Bytes(any), data);
    }
  }
}

TEST(Crc32, AgreesWithZlibAtEveryLengthAndInPiecesOfAnySize) {
  const std::string data = Pattern(5000, 9);
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{1000}, data.size()}) {
    const uLong expected = crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), n);
    EXPECT_EQ(Crc32(0, data.data(), n), expected) << n;
    // For lengths 0 and 1 the first piece is empty, which must leave the running value as it was;
    // 7 is cut into 2 and 5.
    const size_t cut = n / 3;
    EXPECT_EQ(Crc32(Crc32(0, data.data(), cut), data.data() + cut, n - cut), expected) << n;
  }
  TMemoryStream s;
  Load(s, data);
  EXPECT_EQ(Crc32Of(s), crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

}  // namespace
}  // namespace sx
