// The streams the extraction loop writes an entry through: the writer thread and the target
// file.
#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/target_file.h"
#include "driver/write_behind_stream.h"
#include "rtl/exceptions.h"
#include "rtl/stream.h"
#include "tests/support/temp_dir.h"

namespace sx {
namespace {

constexpr int32_t kPiece = TWriteBehindStream::kPieceSize;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
  return bytes;
}

// Takes LIMIT bytes, then raises the write error, as a full disk does; or, as the file stream
// does, reports that it took less than it was given.
class TFullDisk : public TStream {
 public:
  explicit TFullDisk(int64_t limit, bool raises = true) : limit_(limit), raises_(raises) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override {
    const size_t room = static_cast<size_t>(limit_) - taken.size();
    if (static_cast<size_t>(count) > room) {
      if (raises_) throw EWriteError();
      count = static_cast<int32_t>(room);
    }
    taken.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
    return count;
  }
  int64_t Seek(int64_t, uint16_t) override { return static_cast<int64_t>(taken.size()); }
  std::string taken;

 private:
  int64_t limit_;
  bool raises_;
};

TEST(WriteBehindStream, DeliversEveryByteInOrderWhateverThePieces) {
  struct Case {
    const char* name;
    size_t total;
    size_t step;
  };
  const Case cases[] = {
      {"nothing", 0, 1},
      {"single bytes", 3000, 1},
      {"the decode chain's pieces", 5 * size_t(kPiece) + 12345, 61440},
      {"exactly one piece", size_t(kPiece), size_t(kPiece)},
      {"one piece and a byte", size_t(kPiece) + 1, size_t(kPiece) + 1},
      {"more than all pieces at once", (TWriteBehindStream::kPieces + 2) * size_t(kPiece) + 3,
       (TWriteBehindStream::kPieces + 2) * size_t(kPiece) + 3},
  };
  for (const Case& c : cases) {
    const std::string data = Pattern(c.total);
    TFullDisk target(INT64_MAX);
    {
      TWriteBehindStream writer(target);
      for (size_t at = 0; at < data.size(); at += c.step) {
        const int32_t n = static_cast<int32_t>(std::min(c.step, data.size() - at));
        ASSERT_EQ(writer.Write(data.data() + at, n), n) << c.name;
      }
      EXPECT_EQ(writer.Position(), static_cast<int64_t>(data.size())) << c.name;
      // The sum of what reached the target, as the inflater would have checked it.
      EXPECT_EQ(writer.FinishAndSum(), adler32_z(1, reinterpret_cast<const Bytef*>(data.data()), data.size()))
          << c.name;
    }
    EXPECT_TRUE(target.taken == data) << c.name;
  }
}

TEST(WriteBehindStream, BytesMadeInItsOwnRoomArriveAsWrittenOnesDo) {
  // As the inflater fills the room: in uneven parts, a part that ends a piece, then more after
  // the writer finished (those go straight through).
  const std::string data = Pattern(3 * size_t(kPiece) + 777);
  TFullDisk target(INT64_MAX);
  TWriteBehindStream writer(target);
  size_t at = 0;
  for (int32_t part = 1000; at < data.size(); part = part * 3 % 700001 + 1) {
    int32_t room = 0;
    uint8_t* into = writer.Room(room);
    ASSERT_GT(room, 0);
    const int32_t n = static_cast<int32_t>(std::min({size_t(part), size_t(room), data.size() - at}));
    std::memcpy(into, data.data() + at, static_cast<size_t>(n));
    writer.Commit(n);
    at += static_cast<size_t>(n);
  }
  writer.Finish();
  int32_t room = 0;
  std::memcpy(writer.Room(room), "tail", 4);
  writer.Commit(4);
  writer.Write("!", 1);
  const std::string all = data + "tail!";
  EXPECT_EQ(writer.FinishAndSum(), adler32_z(1, reinterpret_cast<const Bytef*>(all.data()), all.size()));
  EXPECT_TRUE(target.taken == all);
  EXPECT_EQ(writer.Position(), static_cast<int64_t>(all.size()));
}

TEST(WriteBehindStream, TheTargetsErrorReachesTheCaller) {
  const std::string data = Pattern(9 * size_t(kPiece));
  for (const bool raises : {true, false})
    for (int64_t limit : {int64_t(0), int64_t(kPiece) + 5, int64_t(4) * kPiece}) {
      TFullDisk target(limit, raises);
      TWriteBehindStream writer(target);
      EXPECT_THROW(
          {
            for (size_t at = 0; at < data.size(); at += 61440)
              writer.Write(data.data() + at, static_cast<int32_t>(std::min<size_t>(61440, data.size() - at)));
            writer.Finish();
          },
          EWriteError)
          << limit << (raises ? " raised" : " short write");
      EXPECT_LE(target.taken.size(), static_cast<size_t>(limit));
    }
}

TEST(WriteBehindStream, AnErrorElsewhereEndsTheWriterWithoutWaitingForMore) {
  TFullDisk target(INT64_MAX);
  const std::string data = Pattern(4 * size_t(kPiece));
  try {
    TWriteBehindStream writer(target);
    writer.Write(data.data(), static_cast<int32_t>(data.size()));
    throw EStreamError("the decoder failed");  // the writer is joined on the way out
  } catch (const EStreamError&) {
  }
  // Whatever was written came whole and in order.
  EXPECT_EQ(target.taken, data.substr(0, target.taken.size()));
}

TEST(TargetFile, ANewFileIsOnlyOursAnExistingOneIsWrittenInPlace) {
  test::TTempDir dir;
  const std::string path = dir.File("target.bin");
  auto openForReading = [&] {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    const bool ok = h != INVALID_HANDLE_VALUE;
    if (ok) ::CloseHandle(h);
    return ok;
  };
  {
    TTargetFile created(path);
    EXPECT_FALSE(openForReading());  // shared with nobody while it is written
    created.WriteBuffer("0123456789", 10);
  }
  {
    TTargetFile existing(path);
    EXPECT_TRUE(openForReading());  // as before: an existing target is shared
    existing.WriteBuffer("ab", 2);
    EXPECT_EQ(existing.Position(), 2);
  }
  EXPECT_EQ(test::ReadWholeFile(path), "ab23456789");  // in place: the loop cuts it itself
  {
    TTargetFile existing(path);
    existing.WriteBuffer("xyz", 3);
    existing.SetSize(existing.Position());
  }
  EXPECT_EQ(test::ReadWholeFile(path), "xyz");
  EXPECT_THROW(TTargetFile(dir.File("no such folder\\target.bin")), EFCreateError);
}

}  // namespace
}  // namespace sx
