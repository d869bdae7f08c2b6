// The chain that turns a file's stored bytes into the file: decipher (when the package has a
// password), then decode (when the entry is compressed: storage/codecs.h).
#pragma once

#include <memory>
#include <string>

#include "rtl/stream.h"
#include "storage/sx_header.h"

namespace sx {

// A target that lends the decoder its own buffers and sums the Adler-32 of the bytes it takes on
// a thread of its own: the inflater writes straight into them, and the stream's check costs the
// decoding thread nothing.
class TSummingTarget {
 public:
  // Room for the next bytes (Size of them, at least one), valid until Commit. Raises what
  // writing earlier bytes raised.
  virtual uint8_t* Room(int32_t& size) = 0;
  // Takes the first Count bytes of the room.
  virtual void Commit(int32_t count) = 0;
  // Once every byte given is written: their Adler-32. Raises what writing them raised.
  virtual uint32_t FinishAndSum() = 0;

 protected:
  ~TSummingTarget() = default;
};

// Lets the decipherer of a compressed entry run ahead of the inflater on a thread of the
// caller's: the stream that yields Size bytes of Deciphered, or nullptr to read it directly.
using TReadAhead = std::unique_ptr<TStream> (*)(TStream& deciphered, int32_t size);

// Whether the decoded bytes must be exactly the entry's OriginalSize (a file of the table), or
// any number (a compressed resource, whose entry records no size).
enum class TDecodedSize { Any, Recorded };

// How many bytes an entry may still decode to; unbounded for TDecodedSize::Any.
class TDecodedBound {
 public:
  TDecodedBound(const TFileInfo& file, TDecodedSize size);
  // Raises EReadError when N more bytes pass the entry's size.
  void Take(int32_t n);
  // Raises EReadError unless exactly the entry's size was taken.
  void Finish() const;

 private:
  int64_t limit_;
  int64_t done_ = 0;
};

// Copies Source to its end into Target, every piece told to Bound first.
void CopyBounded(TStream& source, TStream& target, TDecodedBound& bound);

// Source stands at the file's first stored byte and holds exactly its stored bytes. An entry of a
// solid block decodes here when it is a block of its own (a compressed resource); the files of a
// larger block are read through TSolidBlock. Errors
// are raised; the result is true. Summing, when given, is the target itself, which checks a
// compressed entry's data instead of the inflater. With TDecodedSize::Recorded, more bytes
// than the entry records raise EReadError at once (a lying size costs one buffer of work, not
// a full disk), and fewer raise it at the end.
bool DecodeFile(TStream& source, TStream& target, const std::string& password, const TFileInfo& file,
                TSummingTarget* summing = nullptr, TReadAhead readAhead = nullptr,
                TDecodedSize size = TDecodedSize::Any);

}  // namespace sx
