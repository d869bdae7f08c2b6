/*
 * Checks the memory stream, the exact-transfer calls of the stream base, and a window that shows
 * part of another stream. Read and Write may transfer less than asked and return the count, while
 * ReadBuffer and WriteBuffer turn a shortage into an exception. Two small subclasses help: one
 * notes capacity requests, the other always falls short. Position is shared state throughout,
 * since copying and opening a window both start from where the source stands.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/stream.h"

namespace sx {
namespace {

// Records every capacity the stream asks for, to check the growth rules.
class TRecordingStream : public TMemoryStream {
 public:
  // Clears while this class's ResizeBlock is still the active override; during the base destructor
  // a virtual call no longer reaches it.
  ~TRecordingStream() override { Clear(); }
  std::vector<int64_t> requests;

 protected:
  void* ResizeBlock(int64_t& newCapacity) override {
    // newCapacity is a reference that the base may change, so the request is noted first.
    requests.push_back(newCapacity);
    return TMemoryStream::ResizeBlock(newCapacity);
  }
};

TEST(MemoryStream, WriteGrowsInWholeUnitsAndReadsBack) {
  TRecordingStream s;
  std::string data(10000, 'x');
  // Multiplying by 7 gives a pattern that repeats only after 256 bytes, so bytes that are lost or
  // shifted show in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  s.WriteBuffer(data.data(), 100);
  // Capacity comes in units of 0x2000 (8192): 100 bytes need one unit, and the 10000 reached below
  // need two.
  EXPECT_EQ(s.Capacity(), 0x2000);
  s.WriteBuffer(data.data() + 100, 9900);
  EXPECT_EQ(s.Capacity(), 0x4000);
  EXPECT_EQ(s.Size(), 10000);
  EXPECT_EQ(s.Position(), 10000);
  EXPECT_EQ(std::memcmp(s.Memory(), data.data(), data.size()), 0);

  s.SetPosition(9990);
  char tail[20];
  // From 9990 only 10 of the 10000 bytes remain. The next Read returns 0, and ReadBuffer throws
  // for the same shortage.
  EXPECT_EQ(s.Read(tail, 20), 10);
  EXPECT_EQ(std::memcmp(tail, data.data() + 9990, 10), 0);
  EXPECT_EQ(s.Read(tail, 20), 0);
  EXPECT_THROW(s.ReadBuffer(tail, 1), EReadError);
}

TEST(MemoryStream, SetSizeAsksForTheNewCapacityAndClampsThePosition) {
  TRecordingStream s;
  std::string data(100, 'a');
  s.WriteBuffer(data.data(), 100);
  s.SetSize(40);
  EXPECT_EQ(s.Size(), 40);
  EXPECT_EQ(s.Position(), 40);
  EXPECT_EQ(s.requests.back(), 40);  // the subclass sees the exact size before rounding
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
}

TEST(MemoryStream, SeekOriginsAndCopyFrom) {
  TMemoryStream a;
  const char text[] = "0123456789";
  a.WriteBuffer(text, 10);
  EXPECT_EQ(a.Seek(-3, soFromEnd), 7);
  EXPECT_EQ(a.Seek(1, soFromCurrent), 8);
  EXPECT_EQ(a.Seek(2, soFromBeginning), 2);

  TMemoryStream b;
  // The last seek left the source at 2, so a copy with a count starts there and takes "2345".
  EXPECT_EQ(b.CopyFrom(a, 4), 4);
  EXPECT_EQ(std::string(static_cast<char*>(b.Memory()), 4), "2345");
  TMemoryStream c;
  EXPECT_EQ(c.CopyFrom(a, 0), 10);  // 0 means the whole source from its start
  EXPECT_EQ(std::string(static_cast<char*>(c.Memory()), 10), "0123456789");
  a.SetPosition(8);
  // Two bytes remain after position 8, so a copy of 5 can't be completed and raises the read
  // error.
  EXPECT_THROW(c.CopyFrom(a, 5), EReadError);
}

// A stream that accepts fewer bytes than it is given, like a full disk.
class TShortStream : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  // Always one byte short, except that a count of 0 returns 0 and so is not a shortage.
  int32_t Write(const void*, int32_t count) override { return count > 0 ? count - 1 : 0; }
  int64_t Seek(int64_t, uint16_t) override { return 0; }
};

TEST(Stream, ShortTransfersRaiseTheStreamErrors) {
  TShortStream s;
  char b[4] = {};
  EXPECT_THROW(s.WriteBuffer(b, 4), EWriteError);
  EXPECT_THROW(s.ReadBuffer(b, 4), EReadError);
  // Asking for nothing and getting 0 bytes is a full transfer, even on a stream that never
  // delivers.
  EXPECT_NO_THROW(s.ReadBuffer(b, 0));
  try {
    s.ReadBuffer(b, 1);
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
}

TEST(StreamWindow, ReadsOnlyItsOwnBytesWhereverItIsMoved) {
  TMemoryStream source;
  const std::string text = "abcdefghijklmnopqrstuvwxyz";
  source.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  struct Case {
    const char* name;
    int64_t start, size;  // the view over the source
    int64_t seek;         // then a seek from the view's start
    int32_t ask;          // and one read of this many bytes
    const char* expected;
  };
  // The window's size is taken as given, not cut to the source: starting at 24 of 26 bytes with
  // size 10, it still reports 10 but reads only "yz".
  const Case cases[] = {
      {"the whole view in one read", 3, 5, 0, 100, "defgh"},
      {"a read cut at the view's end", 3, 5, 2, 100, "fgh"},
      {"an exact read", 10, 4, 0, 4, "klmn"},
      {"a seek to the end", 3, 5, 5, 1, ""},
      {"a seek beyond the end", 3, 5, 9, 1, ""},
      {"a seek before the start", 3, 5, -1, 4, ""},
      {"a view longer than the source", 24, 10, 0, 100, "yz"},
      {"an empty view", 7, 0, 0, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The window starts where the source stands when it is built, so the source has to be
    // positioned first.
    source.SetPosition(c.start);
    TStreamWindow view(source, c.size);
    EXPECT_EQ(view.Size(), c.size);
    // Seek accepts a place outside the window, such as 9 in a size of 5 or -1, and returns it
    // unchanged. It is Read that then delivers nothing and leaves the position alone.
    EXPECT_EQ(view.Seek(c.seek, soFromBeginning), c.seek);
    std::string got(static_cast<size_t>(c.ask), '\0');
    got.resize(static_cast<size_t>(view.Read(got.data(), c.ask)));
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(view.Position(), c.seek + static_cast<int64_t>(got.size()));
  }
}

TEST(StreamWindow, FollowsSeeksFromEveryOriginAndRefusesWrites) {
  TMemoryStream source;
  const std::string text = "0123456789";
  source.WriteBuffer(text.data(), 10);
  source.SetPosition(2);
  TStreamWindow view(source, 6);  // "234567"
  char b[3] = {};
  view.ReadBuffer(b, 2);
  EXPECT_EQ(std::string(b, 2), "23");
  // Somebody else moves the source: the view reads on where it stood only after a seek.
  EXPECT_EQ(view.Seek(-2, soFromEnd), 4);
  // The window stands at 4, which is source offset 6. The read below must give "67" although the
  // source is now at 0, so the window's own position decides.
  source.SetPosition(0);
  view.ReadBuffer(b, 2);
  EXPECT_EQ(std::string(b, 2), "67");
  // The read ended at 6, and 6 - 5 = 1, so the next three bytes are "345".
  EXPECT_EQ(view.Seek(-5, soFromCurrent), 1);
  view.ReadBuffer(b, 3);
  EXPECT_EQ(std::string(b, 3), "345");
  EXPECT_THROW(view.WriteBuffer(b, 1), EStreamError);
}

}  // namespace
}  // namespace sx
