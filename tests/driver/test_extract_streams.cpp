// The streams the extraction loop decodes an entry through: the reader thread ahead of the
// inflater, the writer thread behind it, and the target file.
#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/read_ahead_stream.h"
#include "driver/target_file.h"
#include "driver/write_behind_stream.h"
#include "rtl/exceptions.h"
#include "rtl/stream.h"
#include "rtl/wide_text.h"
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

// Pattern bytes as a deciphering stream gives them, in reads of at most Chunk bytes; from
// FailAt on it raises the read error that a damaged entry causes.
class TPatternSource : public TStream {
 public:
  TPatternSource(size_t size, size_t chunk, size_t failAt = SIZE_MAX)
      : bytes(Pattern(size)), chunk_(chunk), failAt_(failAt) {}
  int32_t Read(void* buffer, int32_t count) override {
    ++reads;
    if (at_ >= failAt_) throw EReadError("damaged");
    const size_t n = std::min({static_cast<size_t>(count), chunk_, bytes.size() - at_, failAt_ - at_});
    std::memcpy(buffer, bytes.data() + at_, n);
    at_ += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, uint16_t) override { return static_cast<int64_t>(at_); }
  const std::string bytes;
  int reads = 0;

 private:
  size_t chunk_;
  size_t failAt_;
  size_t at_ = 0;
};

std::string ReadAll(TStream& stream, size_t step) {
  std::string out;
  std::vector<char> buffer(step);
  for (;;) {
    const int32_t n = stream.Read(buffer.data(), static_cast<int32_t>(step));
    if (n <= 0) return out;
    out.append(buffer.data(), static_cast<size_t>(n));
  }
}

TEST(ReadAheadStream, YieldsTheSourcesBytesInOrderUpToItsSize) {
  constexpr size_t kAhead = TReadAheadStream::kPieceSize;
  constexpr size_t kRing = kAhead * TReadAheadStream::kPieces;
  struct Case {
    size_t source;  // bytes the source holds
    int32_t size;   // bytes the stream is asked for
    size_t chunk;   // the source's largest read
    size_t step;    // the caller's reads
  };
  const Case cases[] = {
      {0, 0, 64, 100},
      {10, 10, 64, 3},
      {kAhead, kAhead, 65536, 65536},
      {kAhead + 1, kAhead + 1, 1000, 7777},
      // Around the ring more than once, the source's reads cut anywhere.
      {2 * kRing + 5, 2 * kRing + 5, 65536 + 3, 65536},
      {kRing, kRing, kAhead, 3 * kAhead},
      // Only the bytes asked for; a source that ends early ends the stream there.
      {3 * kAhead, kAhead + 9, 65536, 65536},
      {kAhead + 9, 3 * kAhead, 65536, 65536},
  };
  for (const Case& c : cases) {
    TPatternSource source(c.source, c.chunk);
    std::unique_ptr<TStream> ahead = TReadAheadStream::Start(source, c.size);
    ASSERT_TRUE(ahead);
    const std::string got = ReadAll(*ahead, c.step);
    const size_t expected = std::min(c.source, static_cast<size_t>(c.size));
    ASSERT_EQ(got.size(), expected) << c.source << " " << c.size;
    EXPECT_TRUE(got == source.bytes.substr(0, expected)) << c.source << " " << c.size;
    EXPECT_EQ(ahead->Position(), static_cast<int64_t>(expected));
    EXPECT_EQ(ahead->Read(nullptr, 0), 0);
  }
}

TEST(ReadAheadStream, TheSourcesErrorComesAfterTheBytesBeforeIt) {
  constexpr int32_t kAhead = TReadAheadStream::kPieceSize;
  for (size_t failAt : {size_t(0), size_t(5), size_t(kAhead), size_t(2 * kAhead + 100)}) {
    TPatternSource source(4 * kAhead, 65536, failAt);
    std::unique_ptr<TStream> ahead = TReadAheadStream::Start(source, 4 * kAhead);
    std::string got;
    std::vector<char> buffer(50000);
    try {
      for (;;) {
        const int32_t n = ahead->Read(buffer.data(), static_cast<int32_t>(buffer.size()));
        ASSERT_GT(n, 0) << "ended without the error at " << failAt;
        got.append(buffer.data(), static_cast<size_t>(n));
      }
    } catch (const EReadError& e) {
      EXPECT_STREQ(e.what(), "damaged");
    }
    EXPECT_EQ(got.size(), failAt);
    EXPECT_TRUE(got == source.bytes.substr(0, failAt)) << failAt;
    EXPECT_THROW(ahead->Read(buffer.data(), 1), EReadError) << "a later read raises it again";
  }
}

TEST(ReadAheadStream, AReaderGivenUpStopsAndLeavesTheSourceAlone) {
  constexpr int32_t kAhead = TReadAheadStream::kPieceSize;
  TPatternSource source(20 * kAhead, 65536);
  int readsWhenStopped = 0;
  {
    std::unique_ptr<TStream> ahead = TReadAheadStream::Start(source, 20 * kAhead);
    char byte = 0;
    ASSERT_EQ(ahead->Read(&byte, 1), 1);
    EXPECT_EQ(byte, source.bytes[0]);
    EXPECT_THROW(ahead->Write(&byte, 1), EStreamError);
  }
  readsWhenStopped = source.reads;
  ::Sleep(50);
  EXPECT_EQ(source.reads, readsWhenStopped);
  // It read at most the ring ahead, not the whole source.
  EXPECT_LE(readsWhenStopped, (TReadAheadStream::kPieces + 1) * (kAhead / 65536) + 1);
}

TEST(TargetFile, ANewFileIsOnlyOursAndATakenNameIsLeftAlone) {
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
    EXPECT_TRUE(created.Created());
    EXPECT_FALSE(openForReading());  // shared with nobody while it is written
    created.WriteBuffer("0123456789", 10);
  }
  {
    // The loop gives up a taken name for the next: the file there is not opened, let alone cut.
    TTargetFile taken(path);
    EXPECT_FALSE(taken.Created());
  }
  EXPECT_EQ(test::ReadWholeFile(path), "0123456789");
  EXPECT_THROW(TTargetFile(dir.File("no such folder\\target.bin")), EFCreateError);
}

TEST(TargetFile, AWholeFileTakesItsNameAndReplacesOnlyWhenTold) {
  test::TTempDir dir;
  const std::string earlier = dir.File("app.dll"), fresh = dir.File("new \xce\xa9.txt");
  test::WriteWholeFile(earlier, "version 1");
  {
    TTargetFile file(dir.File("tmp~00001.tmp"));
    file.WriteBuffer("version 2", 9);
    EXPECT_FALSE(file.TakeName(earlier, false));
    EXPECT_EQ(test::ReadWholeFile(earlier), "version 1");
    EXPECT_TRUE(file.TakeName(fresh, false));
    EXPECT_TRUE(file.TakeName(earlier, true));
    EXPECT_EQ(::GetFileAttributesW(TWidePath(fresh)), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(::GetFileAttributesW(TWidePath(dir.File("tmp~00001.tmp"))), INVALID_FILE_ATTRIBUTES);
    file.WriteBuffer("!", 1);  // still the same open file
  }
  EXPECT_EQ(test::ReadWholeFile(earlier), "version 2!");
}

}  // namespace
}  // namespace sx
