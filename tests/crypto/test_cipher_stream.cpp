/*
 * Tests TDeCryptStream, which deciphers another stream while it is being read, and CopyStream,
 * which moves one stream into another. The deciphering stream reads whole blocks from its source,
 * hands out as many bytes as asked for and holds the rest for the next read. It is told the plain
 * size, so the padding of the last block is not delivered. CipherSource builds the matching input.
 */
#include "crypto/cipher_stream.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>

#include "rtl/exceptions.h"

namespace sx {
namespace {

// A memory stream over Blowfish-CBC cipher text of Plain padded to whole blocks.
class CipherSource {
 public:
  // The size is rounded up to whole blocks, 13 becoming (13 + 7) / 8 * 8 = 16, because
  // EncryptBuffer leaves an unfinished block plain. Cut then drops bytes from the end of the
  // finished cipher text.
  CipherSource(const std::string& plain, const std::string& key, size_t cut = 0) {
    std::string padded = plain;
    padded.resize((plain.size() + 7) / 8 * 8, '\x5A');
    EncryptBuffer(padded.data(), static_cast<int32_t>(padded.size()), key);
    padded.resize(padded.size() - cut);
    stream.WriteBuffer(padded.data(), static_cast<int32_t>(padded.size()));
    stream.SetPosition(0);
  }
  TMemoryStream stream;
};

// Each stream is given a cipher of its own, since the chain value moves on with every block
// deciphered.
std::unique_ptr<TCryptor> Cipher(const std::string& key) {
  auto bf = std::make_unique<TBlowfish>();
  bf->SetKey(key);
  return bf;
}

TEST(DeCryptStream, EmptyStreamNeverTouchesTheSource) {
  CipherSource src("abcdefgh", "k");
  TDeCryptStream s(Cipher("k"), 0, src.stream);
  char b[16];
  EXPECT_EQ(s.Read(b, 16), 0);
  EXPECT_EQ(s.Read(b, 16), 0);
  EXPECT_EQ(src.stream.Position(), 0);
}

TEST(DeCryptStream, DeliversExactlyThePlainSize) {
  const std::string plain = "thirteen byte";
  CipherSource src(plain, "key");
  TDeCryptStream s(Cipher("key"), 13, src.stream);
  char b[100];
  EXPECT_EQ(s.Read(b, 100), 13);
  EXPECT_EQ(std::string(b, 13), plain);
  EXPECT_EQ(s.Read(b, 100), 0);
  // The whole second block was read, although just five of its bytes belong to the text.
  EXPECT_EQ(src.stream.Position(), 16);
}

TEST(DeCryptStream, SmallReadsAreServedFromHeldBytes) {
  const std::string plain = "0123456789ABCDEF";
  CipherSource src(plain, "key");
  TDeCryptStream s(Cipher("key"), 16, src.stream);
  std::string got(16, '\0');
  EXPECT_EQ(s.Read(got.data(), 3), 3);
  EXPECT_EQ(src.stream.Position(), 8);  // one block deciphered, five held
  EXPECT_EQ(s.Read(got.data() + 3, 3), 3);
  EXPECT_EQ(src.stream.Position(), 8);  // served from the held bytes
  // Two bytes are still held and the second block supplies the other eight, so this read crosses
  // from one to the other.
  EXPECT_EQ(s.Read(got.data() + 6, 10), 10);
  EXPECT_EQ(src.stream.Position(), 16);
  EXPECT_EQ(got, plain);
}

TEST(DeCryptStream, ManyReadSizesGiveTheSameBytes) {
  std::string plain(5000, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 31 + i / 7);
  // The steps lie below, at and above the block size of 8, some of them no multiple of it, and the
  // last is larger than the whole text.
  for (int step : {1, 5, 8, 13, 64, 999, 4096, 70000}) {
    CipherSource src(plain, "a longer key of some length");
    TDeCryptStream s(Cipher("a longer key of some length"), static_cast<int32_t>(plain.size()), src.stream);
    std::string got;
    std::string chunk(static_cast<size_t>(step), '\0');
    // A result of 0 marks the end of the stream and ends the loop.
    for (int32_t n; (n = s.Read(chunk.data(), step)) > 0;) got.append(chunk.data(), static_cast<size_t>(n));
    EXPECT_EQ(got, plain) << "step " << step;
  }
}

TEST(DeCryptStream, SeekOnlyReportsAndKeepsThePosition) {
  CipherSource src("0123456789ABC", "key");
  TDeCryptStream s(Cipher("key"), 13, src.stream);
  // A seek from the end by 0 tells the size without moving anything, which is how the position can
  // be 0 on the next line.
  EXPECT_EQ(s.Seek(0, soFromEnd), 13);
  EXPECT_EQ(s.Seek(0, soFromBeginning), 0);
  char b[4];
  s.ReadBuffer(b, 4);
  EXPECT_EQ(s.Seek(0, soFromCurrent), 4);
  EXPECT_EQ(s.Size(), 13);
  EXPECT_EQ(s.Position(), 4);
  // The plain size is 13 and the position 4. The four seeks aim past the end, before the start,
  // from an origin that does not exist, and at 4 + 10 = 14.
  for (auto [offset, origin] : {std::pair<int64_t, uint16_t>{14, 0}, {-1, 0}, {0, 3}, {10, 1}}) {
    try {
      s.Seek(offset, origin);
      ADD_FAILURE() << offset << "/" << origin;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Read error");
    }
  }
  EXPECT_EQ(s.Position(), 4);
  EXPECT_THROW(s.Write(b, 1), EAbstractError);
}

TEST(DeCryptStream, ShortCipherTextIsAReadErrorNotStaleBytes) {
  CipherSource src(std::string(24, 'x'), "key", 3);  // 21 of the 24 cipher bytes
  TDeCryptStream s(Cipher("key"), 24, src.stream);
  char b[24];
  // The first 16 bytes are two complete blocks and can be read. Of the third block five bytes are
  // left, so the next read raises an error and does not return a smaller count.
  EXPECT_EQ(s.Read(b, 16), 16);
  EXPECT_THROW(s.Read(b, 8), EReadError);
}

TEST(CopyStream, CopiesToTheEndInPieces) {
  TMemoryStream src, dst;
  std::string data(200000, '\0');
  // Mixing in the higher bits makes neighbouring runs of 256 bytes differ, so pieces that are
  // repeated or swapped would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i ^ (i >> 8));
  src.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  src.SetPosition(0);
  CopyStream(src, dst);
  ASSERT_EQ(dst.Size(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(std::memcmp(dst.Memory(), data.data(), data.size()), 0);

  TMemoryStream empty, out;
  CopyStream(empty, out);
  EXPECT_EQ(out.Size(), 0);
}

// A target that takes fewer bytes than it is given (a full disk, as the file stream reports
// it) fails the copy instead of leaving a shorter file that looks complete.
TEST(CopyStream, ATargetThatTakesLessIsAnError) {
  class TFull : public TMemoryStream {
   public:
    int32_t Write(const void* buffer, int32_t count) override {
      // Accepts bytes until 1000 are held and then returns 0. Write may report a smaller count
      // without throwing, so CopyStream has to compare it with what it passed.
      const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(1000 - Size()));
      return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
    }
  };
  TMemoryStream src;
  const std::string data(5000, 'x');
  src.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  src.SetPosition(0);
  TFull full;
  EXPECT_THROW(CopyStream(src, full), EWriteError);
}

TEST(CopyStream, DecipheredFileThroughTheChain) {
  std::string plain(100000, '\0');
  // The pattern repeats every 251 bytes, which does not line up with cipher blocks, so a misplaced
  // block would be noticed.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i % 251);
  CipherSource src(plain, "chain");
  TDeCryptStream s(Cipher("chain"), static_cast<int32_t>(plain.size()), src.stream);
  TMemoryStream out;
  CopyStream(s, out);
  ASSERT_EQ(out.Size(), static_cast<int64_t>(plain.size()));
  EXPECT_EQ(std::memcmp(out.Memory(), plain.data(), plain.size()), 0);
}

}  // namespace
}  // namespace sx
