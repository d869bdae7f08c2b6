/*
 * Checks reading and writing integers as little-endian bytes in plain buffers. Load and Store work
 * on a bare pointer, so the caller must see to the room; LoadAt, StoreAt and Append work on a
 * whole buffer, where LoadAt throws at the end and the other two extend it.
 */
#include "rtl/little_endian.h"

#include <gtest/gtest.h>

#include <string>

namespace sx::le {
namespace {

TEST(LittleEndian, LoadsAndStoresEachWidthLowByteFirst) {
  const std::string bytes("\x01\x02\x03\x04\x05\x06\x07\x88", 8);
  EXPECT_EQ(Load<uint8_t>(bytes.data()), 0x01u);
  EXPECT_EQ(Load<uint16_t>(bytes.data()), 0x0201u);
  // An odd offset: bytes 02 03 04 05 give 0x05040302.
  EXPECT_EQ(Load<uint32_t>(bytes.data() + 1), 0x05040302u);
  EXPECT_EQ(Load<uint64_t>(bytes.data()), 0x8807060504030201ull);
  EXPECT_EQ(Load<int64_t>(bytes.data()), static_cast<int64_t>(0x8807060504030201ull));
  // The bytes 07 88 set the top bit, so the signed result is negative, -30713.
  EXPECT_EQ(Load<int16_t>(bytes.data() + 6), static_cast<int16_t>(0x8807));

  char out[8] = {};
  Store(out, uint64_t{0x8807060504030201ull});
  EXPECT_EQ(std::string(out, 8), bytes);
  // -2 is 0xFFFE, stored as FE FF; the two bytes before it must stay as they were.
  Store(out + 2, int16_t{-2});
  EXPECT_EQ(std::string(out, 4), std::string("\x01\x02\xFE\xFF", 4));
}

TEST(LittleEndian, ValuesSurviveARoundTripAtAnyOffset) {
  // Offsets 0 to 7 cover each alignment, and the widest store ends at 7 + 8 = 15, inside the 16
  // bytes.
  for (size_t offset = 0; offset < 8; ++offset) {
    std::string bytes(16, '\0');
    Store(bytes.data() + offset, uint32_t{0xDEADBEEF});
    EXPECT_EQ(Load<uint32_t>(bytes.data() + offset), 0xDEADBEEFu) << offset;
    Store(bytes.data() + offset, int64_t{-1234567890123});
    EXPECT_EQ(Load<int64_t>(bytes.data() + offset), -1234567890123) << offset;
  }
}

// Picks the template's width at run time so that a table can drive it; a width other than 1, 2 or
// 4 reads 8 bytes.
uint64_t LoadOfWidth(std::string_view bytes, uint64_t offset, int width) {
  switch (width) {
    case 1: return LoadAt<uint8_t>(bytes, offset);
    case 2: return LoadAt<uint16_t>(bytes, offset);
    case 4: return LoadAt<uint32_t>(bytes, offset);
    default: return LoadAt<uint64_t>(bytes, offset);
  }
}

TEST(LittleEndian, CheckedLoadRefusesAFieldThatRunsPastTheEnd) {
  const std::string bytes("\x10\x20\x30\x40\x50", 5);
  EXPECT_EQ(LoadAt<uint32_t>(bytes, 1), 0x50403020u);
  EXPECT_EQ(LoadAt<uint8_t>(bytes, 4), 0x50u);
  struct Case {
    uint64_t offset;
    int width;
  };
  // UINT64_MAX - 1 plus 4 wraps round to 2, which a check of offset + width against the size 5
  // would let through.
  for (const Case c : {Case{2, 4}, Case{5, 1}, Case{4, 2}, Case{UINT64_MAX - 1, 4}, Case{0, 8}}) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", width " << c.width);
    EXPECT_THROW(LoadOfWidth(bytes, c.offset, c.width), EReadError);
  }
}

TEST(LittleEndian, StoringPastTheEndGrowsTheBufferWithZeros) {
  std::string bytes("ab");
  // The buffer ends at 2 and the field starts at 4, so bytes 2 and 3 become zeros and the size 6.
  StoreAt(bytes, 4, uint16_t{0x4443});
  EXPECT_EQ(bytes, std::string("ab\0\0CD", 6));
  StoreAt(bytes, 0, uint8_t{'X'});
  EXPECT_EQ(bytes, std::string("Xb\0\0CD", 6));
  Append(bytes, uint32_t{0x01020304});
  EXPECT_EQ(bytes, std::string("Xb\0\0CD\x04\x03\x02\x01", 10));
}

}  // namespace
}  // namespace sx::le
