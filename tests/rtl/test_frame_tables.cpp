// The unwinder finds each frame's call-frame record through the registered tables: the program's
// own, and any that a module adds and takes away again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct TFrameBases {
  void* TextBase;
  void* DataBase;
  void* Function;
};

}  // namespace

extern "C" {
void __register_frame_info(const void* begin, void* storage);
void* __deregister_frame_info(const void* begin);
const void* _Unwind_Find_FDE(void* pc, TFrameBases* bases);
}

namespace sx {
namespace {

[[gnu::noinline]] int Thrower(int value) {
  if (value < 0) throw value;
  return value + 1;
}

// Stands in for the code that a hand-built table describes, with room around it; it is never run.
unsigned char fakeArea[128];
unsigned char* const fakeCode = fakeArea + 32;
constexpr size_t kFakeSize = 64;

// What a registering module's start-up code hands over as storage.
struct TStorage {
  void* Words[8];
};

// A table of one common record (CIE) with AUGMENTATION, whose addresses are in ENCODING, then
// a record of a dropped function (start 0, covering every address) and records of fakeCode's
// two halves, the upper one first.
class TTable {
 public:
  TTable(const std::string& augmentation, unsigned char encoding) : Encoding(encoding) {
    // The common record.
    const size_t cie = Bytes.size();
    Put32(0);            // length, set below
    Put32(0);            // a common record
    Bytes.push_back(1);  // version
    Bytes.insert(Bytes.end(), augmentation.begin(), augmentation.end());
    Bytes.push_back(0);
    Bytes.push_back(1);     // code alignment
    Bytes.push_back(0x7C);  // data alignment -4
    Bytes.push_back(8);     // return address column
    std::vector<unsigned char> data;
    for (char letter : augmentation.substr(1)) {
      if (letter == 'P') {
        data.push_back(0x00);  // an absolute pointer to the personality routine
        data.insert(data.end(), 4, 0xEE);
      } else if (letter == 'L') {
        data.push_back(0x1B);
      } else if (letter == 'R') {
        data.push_back(encoding);
      }
    }
    Bytes.push_back(static_cast<unsigned char>(data.size()));
    Bytes.insert(Bytes.end(), data.begin(), data.end());
    End(cie);
    const size_t dropped = AddRecord(cie);
    UpperStart = AddRecord(cie);
    LowerStart = AddRecord(cie);
    Put32(0);  // the end of the table
    Set(dropped, 0);
    Set(dropped + 4, 0xFFFFFFFFu);
    SetAddress(UpperStart, reinterpret_cast<uintptr_t>(fakeCode + kHalf));
    Set(UpperStart + 4, kHalf);
    SetAddress(LowerStart, reinterpret_cast<uintptr_t>(fakeCode));
    Set(LowerStart + 4, kHalf);
  }

  static constexpr size_t kHalf = kFakeSize / 2;

  const void* Begin() const { return Bytes.data(); }
  const void* LowerRecord() const { return Bytes.data() + LowerStart - 8; }
  const void* UpperRecord() const { return Bytes.data() + UpperStart - 8; }

 private:
  void Put32(uint32_t value) {
    const size_t at = Bytes.size();
    Bytes.resize(at + 4);
    Set(at, value);
  }

  void Set(size_t at, uint32_t value) { std::memcpy(Bytes.data() + at, &value, 4); }

  void SetAddress(size_t at, uintptr_t address) {
    const uintptr_t field = reinterpret_cast<uintptr_t>(Bytes.data() + at);
    Set(at, static_cast<uint32_t>((Encoding & 0x70) == 0x10 ? address - field : address));
  }

  // Pads the record that starts at START to a multiple of 4 bytes and sets its length.
  void End(size_t start) {
    while ((Bytes.size() - start) % 4 != 0) Bytes.push_back(0);  // no-op instructions
    Set(start, static_cast<uint32_t>(Bytes.size() - start - 4));
  }

  // Adds a record of the common record at CIE and returns where its start address is.
  size_t AddRecord(size_t cie) {
    const size_t record = Bytes.size();
    Put32(0);
    Put32(static_cast<uint32_t>(record + 4 - cie));
    Put32(0);            // start
    Put32(0);            // range
    Bytes.push_back(0);  // no augmentation data
    End(record);
    return record + 8;
  }

  unsigned char Encoding;
  std::vector<unsigned char> Bytes;
  size_t UpperStart = 0;
  size_t LowerStart = 0;
};

TEST(FrameTables, TheProgramsOwnFunctionsHaveTheirRecords) {
  EXPECT_EQ(Thrower(1), 2);
  TFrameBases bases{};
  auto* const start = reinterpret_cast<unsigned char*>(&Thrower);
  ASSERT_NE(_Unwind_Find_FDE(start + 1, &bases), nullptr);
  EXPECT_EQ(bases.Function, start);
  EXPECT_EQ(bases.TextBase, nullptr);
  EXPECT_EQ(_Unwind_Find_FDE(fakeCode + 1, &bases), nullptr);  // data, not code
  try {
    Thrower(-1);
    ADD_FAILURE() << "no throw";
  } catch (int value) {
    EXPECT_EQ(value, -1);
  }
}

TEST(FrameTables, AModulesTableIsFoundUntilItIsTakenAway) {
  const struct {
    const char* Augmentation;
    unsigned char Encoding;
  } cases[] = {
      {"zR", 0x00},    // absolute addresses
      {"zR", 0x1B},    // relative to the field, in 4 signed bytes: what the compiler writes
      {"zPLR", 0x1B},  // with a personality routine and handler tables first
      {"zR", 0x03},    // 4 unsigned bytes
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.Augmentation) + " " + std::to_string(test.Encoding));
    TTable table(test.Augmentation, test.Encoding);
    TStorage storage{};
    __register_frame_info(table.Begin(), &storage);
    TFrameBases bases{};
    EXPECT_EQ(_Unwind_Find_FDE(fakeCode + 10, &bases), table.LowerRecord());
    EXPECT_EQ(bases.Function, fakeCode);
    EXPECT_EQ(_Unwind_Find_FDE(fakeCode, &bases), table.LowerRecord());
    EXPECT_EQ(_Unwind_Find_FDE(fakeCode + TTable::kHalf - 1, &bases), table.LowerRecord());
    EXPECT_EQ(_Unwind_Find_FDE(fakeCode + TTable::kHalf, &bases), table.UpperRecord());
    EXPECT_EQ(bases.Function, fakeCode + TTable::kHalf);
    EXPECT_EQ(_Unwind_Find_FDE(fakeCode + kFakeSize, &bases), nullptr);  // the dropped one is no match
    EXPECT_EQ(_Unwind_Find_FDE(fakeCode - 1, &bases), nullptr);
    EXPECT_EQ(__deregister_frame_info(table.Begin()), &storage);
    EXPECT_EQ(_Unwind_Find_FDE(fakeCode + 10, &bases), nullptr);
    EXPECT_EQ(_Unwind_Find_FDE(fakeCode + TTable::kHalf, &bases), nullptr);
    EXPECT_EQ(__deregister_frame_info(table.Begin()), nullptr);
  }
  // The program's own table stays.
  TFrameBases bases{};
  EXPECT_NE(_Unwind_Find_FDE(reinterpret_cast<unsigned char*>(&Thrower) + 1, &bases), nullptr);
}

TEST(FrameTables, AnEmptyTableIsNotKept) {
  const uint32_t empty = 0;
  TStorage storage{};
  __register_frame_info(&empty, &storage);
  EXPECT_EQ(__deregister_frame_info(&empty), nullptr);
}

}  // namespace
}  // namespace sx
