/*
 * Decodes LZMA streams that lie one after the other in a stored stream as a single read-only
 * stream. Each one opens with its properties and closes with its end mark; inStream_ says which of
 * the two Read expects next. The input buffer lives on between calls, so one refill may hold the
 * end of one stream and the start of the next.
 */
#include <LzmaDec.h>

#include <cstdlib>
#include <cstring>

#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "storage/codecs.h"

namespace sx {

namespace {

void* Allocate(void*, size_t size) { return std::malloc(size); }
void Release(void*, void* address) { std::free(address); }
ISzAlloc heap = {Allocate, Release};

[[noreturn]] void Fail(const char* reason) { throw EReadError(reason); }

class TLzmaDecoder : public TStream {
 public:
  explicit TLzmaDecoder(TStream& stored)
      : stored_(stored), storedPosition_(stored.Position()), input_(new uint8_t[kInputSize]) {
    // Sets the state's pointers to null, so that the destructor can free it even when no stream
    // was started.
    LzmaDec_Construct(&state_);
  }
  ~TLzmaDecoder() override { LzmaDec_Free(&state_, &heap); }

  int32_t Read(void* buffer, int32_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
      // Running out of input is a proper end only between two streams.
      if (at_ == end_ && !Refill()) {
        if (inStream_) Fail("its compressed data ends before the end mark of its LZMA stream");
        break;  // the last stream ended with the stored bytes
      }
      if (!inStream_) {
        StartStream();
        continue;
      }
      SizeT produced = static_cast<SizeT>(count - done);
      SizeT taken = static_cast<SizeT>(end_ - at_);
      ELzmaStatus status;
      // Produced and taken go in as the room and the supply and come back as what was written and
      // used. LZMA_FINISH_ANY lets the output stop anywhere, as the caller's count need not match
      // the stream's end.
      if (LzmaDec_DecodeToBuf(&state_, out + done, &produced, input_.get() + at_, &taken, LZMA_FINISH_ANY, &status) !=
          SZ_OK)
        Fail("its compressed data is damaged");
      at_ += static_cast<int32_t>(taken);
      done += static_cast<int32_t>(produced);
      // Whatever byte follows opens the properties of another stream.
      if (status == LZMA_STATUS_FINISHED_WITH_MARK) inStream_ = false;
    }
    position_ += done;
    return done;
  }
  int32_t Write(const void*, int32_t) override { Fail("the decoded stream is read-only"); }
  // Only reports the position.
  int64_t Seek(int64_t, uint16_t) override { return position_; }

 private:
  static constexpr int32_t kInputSize = 65536;

  bool Refill() {
    // Someone else may have moved the stored stream since the last refill.
    if (stored_.Position() != storedPosition_) stored_.SetPosition(storedPosition_);
    end_ = stored_.Read(input_.get(), kInputSize);
    at_ = 0;
    if (end_ < 0) end_ = 0;
    // Counts only the bytes that this decoder read, so the next refill goes on from there.
    storedPosition_ += end_;
    return end_ > 0;
  }

  // The properties open each stream; they may lie across two refills.
  void StartStream() {
    uint8_t props[LZMA_PROPS_SIZE];
    for (unsigned i = 0; i < LZMA_PROPS_SIZE; ++i) {
      if (at_ == end_ && !Refill()) Fail("its compressed data ends inside the properties of an LZMA stream");
      props[i] = input_[static_cast<size_t>(at_++)];
    }
    CLzmaProps parsed;
    if (LzmaProps_Decode(&parsed, props, LZMA_PROPS_SIZE) != SZ_OK) Fail("its LZMA properties are damaged");
    // Tested before the allocation, so that a damaged size cannot ask for gigabytes.
    if (parsed.dicSize > kMaxLzmaDictionary)
      throw EReadError(
          Format("its LZMA stream asks for a dictionary of %u bytes, more than the %u that a package may use",
                 parsed.dicSize, kMaxLzmaDictionary));
    if (LzmaDec_Allocate(&state_, props, LZMA_PROPS_SIZE, &heap) != SZ_OK)
      Fail("there is not enough memory for its LZMA dictionary");
    LzmaDec_Init(&state_);
    inStream_ = true;
  }

  TStream& stored_;
  int64_t storedPosition_;
  std::unique_ptr<uint8_t[]> input_;
  // The bytes of input_ from at_ up to end_ are still to be decoded.
  int32_t at_ = 0, end_ = 0;
  bool inStream_ = false;
  int64_t position_ = 0;
  CLzmaDec state_;
};

}  // namespace

std::unique_ptr<TStream> NewLzmaDecoder(TStream& stored) { return std::make_unique<TLzmaDecoder>(stored); }

}  // namespace sx
