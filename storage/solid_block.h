// The files of one solid block, decoded in table order as the extraction loop and sxpack take
// them: the block's stored bytes (its first entry's, deciphered where the package has a
// password) are LZMA streams whose decoded bytes are the block's files one after the other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rtl/stream.h"
#include "storage/decode_file.h"
#include "storage/sx_header.h"

namespace sx {

class TSolidBlock {
 public:
  // The block's stored bytes are First.StoredSize bytes of Package from Offset; the package
  // is read at that place whatever else moves it meanwhile. With ReadAhead, the block's Size
  // decoded bytes are decoded on a thread of the caller's ahead of the files that take them.
  TSolidBlock(TStream& package, int64_t offset, const TFileInfo& first, const std::string& password,
              TReadAhead readAhead = nullptr, int32_t size = 0);
  ~TSolidBlock();
  TSolidBlock(const TSolidBlock&) = delete;
  TSolidBlock& operator=(const TSolidBlock&) = delete;

  // The decoded bytes so far.
  int64_t Position() const { return position_; }
  // Moves to decoded offset At: forward by decoding, back by decoding again from the block's
  // start (a file tried again after a failure).
  void SeekTo(int64_t at);
  // Decodes the next Count bytes into Target (a file of the block); EReadError when the block
  // ends before.
  void CopyTo(TStream& target, int64_t count);
  // Raises EReadError unless the block's data ends here, after its last file.
  void Finish();

 private:
  void Open();
  int32_t Next(uint8_t* buffer, int64_t count);

  TStream& package_;
  int64_t offset_;
  const TFileInfo& first_;
  std::string password_;
  TReadAhead readAhead_;
  int32_t size_;
  // In the order they read each other; the reader ahead goes first.
  std::unique_ptr<TStream> region_, decipher_, decoder_, ahead_;
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t position_ = 0;
};

}  // namespace sx
