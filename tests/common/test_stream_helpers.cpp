/*
 * Tests strings stored in a stream as a two-byte length followed by the text. The length is
 * unsigned with its low byte first, so 65535 bytes is the longest text. Reading a cut-off string
 * raises EReadError, and writing one that is too long raises EWriteError.
 */
#include "common/stream_helpers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "rtl/exceptions.h"

namespace sx {
namespace {

// Writing leaves the position at the end, so it is set back for the reads that follow.
void Load(TMemoryStream& s, const std::string& bytes) {
  s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
}

TEST(PrefixedString, ReadsLengthThenText) {
  TMemoryStream s;
  // The size 8 is given because the bytes contain zeros, at which a plain C string would end. The
  // literal is split so that "\x00" does not take in the hex digits A, B and C.
  Load(s, std::string("\x03\x00"
                      "ABC"
                      "\x00\x00"
                      "X",
                      8));
  EXPECT_EQ(ReadPrefixedString(s), "ABC");
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(ReadPrefixedString(s), "");
  EXPECT_EQ(s.Position(), 7);
}

TEST(PrefixedString, LengthIsUnsignedLeastSignificantByteFirst) {
  // 0x8102 has its top bit set, so a signed length would come out negative, and its two bytes
  // differ, so a wrong byte order would show.
  std::string text(0x8102, 'q');
  TMemoryStream s;
  WritePrefixedString(s, text);
  EXPECT_EQ(s.Size(), 2 + 0x8102);
  const auto* bytes = static_cast<const unsigned char*>(s.Memory());
  EXPECT_EQ(bytes[0], 0x02);
  EXPECT_EQ(bytes[1], 0x81);
  s.SetPosition(0);
  EXPECT_EQ(ReadPrefixedString(s), text);
}

TEST(PrefixedString, StreamEndingInsideRaisesReadError) {
  // The first stream ends inside the length, the second after two of five promised text bytes.
  for (const std::string& bytes : {std::string("\x05", 1), std::string("\x05\x00"
                                                                       "AB",
                                                                       4)}) {
    TMemoryStream s;
    Load(s, bytes);
    EXPECT_THROW(ReadPrefixedString(s), EReadError) << bytes.size();
  }
}

TEST(PrefixedString, TooLongForTheFormatIsRefusedBeforeWriting) {
  TMemoryStream s;
  WritePrefixedString(s, "");
  EXPECT_EQ(s.Size(), 2);
  WritePrefixedString(s, std::string(65535, 'a'));
  EXPECT_EQ(s.Size(), 2 + 2 + 65535);
  EXPECT_THROW(WritePrefixedString(s, std::string(65536, 'a')), EWriteError);
  // The size is unchanged, so the length was checked before its two bytes were written.
  EXPECT_EQ(s.Size(), 2 + 2 + 65535);
}

}  // namespace
}  // namespace sx
