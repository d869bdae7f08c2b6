/*
 * Reads or builds a password-enciphered container wholly in memory. Open loads the file's sections
 * into queues, Rewrite starts empty ones, and Close enciphers what was written and puts it on
 * disk. The calls go in order: Open or Rewrite, SelectDataSection, reads or writes, Close. The
 * typed reads and writes go through ReadBuffer and WriteBuffer, which check that order and advance
 * dataPosition_. A check that fails there closes the file before raising, so the caller must open
 * it again to go on.
 */
#include "crypto/crypted_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "rtl/format.h"
#include "rtl/little_endian.h"

namespace sx {

namespace {

constexpr int32_t kTrailerSize = 20;  // check block and payload length
// Must stay a multiple of 8: CryptBuffer leaves bytes short of a block unchanged, so another size
// would leave gaps inside the message.
constexpr int32_t kCryptPiece = 4096;
constexpr int32_t kMaxFileSize = 0x7FFFFFFF;

bool IsAccessError(int err) { return err == oserr::kAccessDenied || err == oserr::kSharingViolation; }

// One throw per error class: a throw at each site would repeat its set-up and clean-up.
template <class TError>
[[noreturn]] void Raise(const std::string& fileName) {
  throw TError(fileName);
}

}  // namespace

ECryptedFileError::ECryptedFileError(const std::string& fileName, const char* what) noexcept
    : Exception(Format("Encrypted file: %s. %s", fileName.c_str(), what)) {}

// Members are initialised in declaration order, so StrToBlock16 and FileGetAttr see the filled
// members; the parameters have been moved from by then.
TCryptedFile::TCryptedFile(std::string fileName, std::string password)
    : fileName_(std::move(fileName)),
      password_(std::move(password)),
      checkBlock_(StrToBlock16(password_)),
      cipher_(std::make_unique<TBlowfish>()),
      originalAttributes_(FileGetAttr(fileName_)) {
  cipher_->SetKey(password_);
}

TCryptedFile::~TCryptedFile() {
  try {
    Close();
  } catch (...) {
    Abandon();
  }
}

// Close ends here too, so every closed object is back in the same state and can be opened again.
// The key stays set in cipher_.
void TCryptedFile::Abandon() noexcept {
  try {
    if (fileVar_.IsOpen()) fileVar_.Close();
  } catch (...) {
  }
  headerSection_.reset();
  dataSection_.reset();
  headerLength_ = dataLength_ = payloadLength_ = fileSize_ = dataPosition_ = 0;
  isOpen_ = writeMode_ = sectionSelected_ = dataDeciphered_ = false;
}

void TCryptedFile::Open() {
  if (isOpen_) Close();
  if (int err = fileVar_.Reset(fileName_)) {
    if (IsAccessError(err)) Raise<ECryptedFileAccessDenied>(fileName_);
    Raise<ECryptedFileOpenError>(fileName_);
  }
  try {
    int64_t size = fileVar_.FileSize();
    // Lengths and positions are int32_t, so a larger size must be refused before the cast.
    if (size == 0 || size > kMaxFileSize) Raise<ECryptedFileOpenError>(fileName_);
    fileSize_ = static_cast<int32_t>(size);

    uint8_t length[4];
    fileVar_.BlockReadExact(length, 4);
    headerLength_ = le::Load<int32_t>(length);
    // Written as a subtraction because headerLength_ + 4 could overflow on a damaged length.
    if (headerLength_ < 0 || headerLength_ > fileSize_ - 4) Raise<ECryptedFileReadError>(fileName_);
    headerSection_ = std::make_unique<TFIFOBuffer>();
    if (headerSection_->LoadFromFile(fileVar_, headerLength_) < headerLength_) Raise<ECryptedFileReadError>(fileName_);

    dataLength_ = fileSize_ - headerLength_ - 4;
    if (dataLength_ < kTrailerSize || dataLength_ % 8 != 0) Raise<ECryptedFileReadError>(fileName_);
    dataSection_ = std::make_unique<TFIFOBuffer>();
    if (dataSection_->LoadFromFile(fileVar_, dataLength_) < dataLength_) Raise<ECryptedFileReadError>(fileName_);
  } catch (...) {
    Abandon();
    throw;
  }
  dataPosition_ = 0;
  // Set only once everything is loaded: a failure above is cleaned up by Abandon, and a later
  // Close finds nothing to do.
  isOpen_ = true;
  writeMode_ = sectionSelected_ = dataDeciphered_ = false;
}

void TCryptedFile::Rewrite() {
  if (isOpen_) Close();
  // Attributes such as read-only could make the rewrite fail; Close puts the original ones back.
  if (originalAttributes_ > 0) FileSetAttr(fileName_, 0);
  headerSection_ = std::make_unique<TFIFOBuffer>();
  dataSection_ = std::make_unique<TFIFOBuffer>();
  headerLength_ = dataLength_ = payloadLength_ = 0;
  if (int err = fileVar_.Rewrite(fileName_)) {
    headerSection_.reset();
    dataSection_.reset();
    if (IsAccessError(err)) Raise<ECryptedFileAccessDenied>(fileName_);
    Raise<ECryptedFileWriteError>(fileName_);
  }
  fileSize_ = 0;
  dataPosition_ = 0;
  isOpen_ = true;
  writeMode_ = true;
  sectionSelected_ = false;
}

// Turns the queue round once: each piece is taken from the front and appended at the back, so
// after total bytes the order is as before. 10000 bytes go as 4096, 4096 and 1808. The chain
// restarts once per section, not per piece, because the section is one message.
void TCryptedFile::CryptDataSection(bool encrypt) {
  const std::vector<uint8_t> zero(8, 0);
  cipher_->SetIV(zero.data());
  const int32_t total = dataSection_->Count();
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(total, kCryptPiece)));
  for (int32_t done = 0; done < total;) {
    int32_t n = std::min(total - done, kCryptPiece);
    dataSection_->Read(piece.data(), n);
    cipher_->CryptBuffer(piece.data(), n, encrypt);
    dataSection_->Write(piece.data(), n);
    done += n;
  }
}

void TCryptedFile::SelectDataSection() {
  if (!isOpen_) Raise<ECryptedFileSectionIOError>(fileName_);
  if (!writeMode_ && !dataDeciphered_) {
    // Set first, so that selecting the section again does not decipher plain bytes a second time.
    dataDeciphered_ = true;
    CryptDataSection(false);
    uint8_t trailer[kTrailerSize];
    // Peek leaves the payload at the front of the queue, where ReadBuffer takes it from.
    dataSection_->Peek(dataLength_ - kTrailerSize, trailer, kTrailerSize);
    payloadLength_ = le::Load<int32_t>(trailer + 16);
    if (std::memcmp(trailer, checkBlock_.data(), 16) != 0) {
      Close();
      Raise<ECryptedFilePasswordInvalid>(fileName_);
    }
    // The right password on a damaged file: a length the section cannot hold.
    if (payloadLength_ < 0 || payloadLength_ > dataLength_ - kTrailerSize) {
      Close();
      Raise<ECryptedFileReadError>(fileName_);
    }
  }
  sectionSelected_ = true;
}

void TCryptedFile::ReadBuffer(void* buffer, int32_t count) {
  if (!isOpen_ || writeMode_) {
    Close();
    Raise<ECryptedFileReadError>(fileName_);
  }
  if (!sectionSelected_) {
    Close();
    Raise<ECryptedFileSectionIOError>(fileName_);
  }
  // The limit is the payload length, not the queue's count, since padding and trailer follow in
  // the same queue. The sum is made in 64 bits so that a large count cannot wrap past the check.
  if (count < 0 || static_cast<int64_t>(dataPosition_) + count > payloadLength_) {
    Close();
    Raise<ECryptedFileReadError>(fileName_);
  }
  dataSection_->Read(buffer, count);
  dataPosition_ += count;
}

void TCryptedFile::WriteBuffer(const void* buffer, int32_t count) {
  if (!isOpen_ || !writeMode_) {
    Close();
    Raise<ECryptedFileWriteError>(fileName_);
  }
  if (!sectionSelected_) {
    Close();
    Raise<ECryptedFileSectionIOError>(fileName_);
  }
  if (count < 0) {
    Close();
    Raise<ECryptedFileWriteError>(fileName_);
  }
  dataSection_->Write(buffer, count);
  // While writing, the position is also the payload length that Close records.
  dataPosition_ += count;
}

uint8_t TCryptedFile::ReadByte() {
  uint8_t value;
  ReadBuffer(&value, 1);
  return value;
}

int32_t TCryptedFile::ReadInteger() {
  uint8_t bytes[4];
  ReadBuffer(bytes, 4);
  return le::Load<int32_t>(bytes);
}

std::string TCryptedFile::ReadString() {
  int32_t length = ReadInteger();
  // A negative length reads as an empty string, with just its four bytes consumed.
  if (length <= 0) return std::string();
  // Checked before allocating, so a damaged length cannot ask for gigabytes.
  if (length > payloadLength_ - dataPosition_) {
    Close();
    Raise<ECryptedFileReadError>(fileName_);
  }
  std::string value(static_cast<size_t>(length), '\0');
  ReadBuffer(value.data(), length);
  return value;
}

void TCryptedFile::WriteByte(uint8_t value) { WriteBuffer(&value, 1); }

void TCryptedFile::WriteInteger(int32_t value) {
  uint8_t bytes[4];
  le::Store<int32_t>(bytes, value);
  WriteBuffer(bytes, 4);
}

void TCryptedFile::WriteString(const std::string& value) {
  WriteInteger(static_cast<int32_t>(value.size()));
  if (!value.empty()) WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
}

void TCryptedFile::Close() {
  if (!isOpen_) return;
  try {
    if (writeMode_) {
      const uint8_t zero[8] = {};
      fileVar_.BlockWrite(zero, 4);
      headerSection_->SaveToFile(fileVar_, headerSection_->Count());
      const int32_t payload = dataPosition_;
      // Fills payload and trailer up to whole blocks. A payload of 5 gives 25 bytes, so 7 are
      // added to make 32; a payload of 4 gives 24, where the outer remainder turns 8 into 0.
      const int32_t pad = (8 - (payload + kTrailerSize) % 8) % 8;
      dataSection_->Write(zero, pad);
      dataSection_->Write(checkBlock_.data(), 16);
      uint8_t length[4];
      le::Store<int32_t>(length, payload);
      // The length goes last, after the check block, because SelectDataSection looks for both in
      // the final 20 bytes.
      dataSection_->Write(length, 4);
      CryptDataSection(true);
      dataSection_->SaveToFile(fileVar_, dataSection_->Count());
    }
    fileVar_.Close();
  } catch (...) {
    Abandon();
    // Restored only after Abandon has closed the file; -1 means there was no file before, so there
    // is nothing to restore.
    if (originalAttributes_ >= 0) FileSetAttr(fileName_, originalAttributes_);
    throw;
  }
  if (originalAttributes_ >= 0) FileSetAttr(fileName_, originalAttributes_);
  Abandon();
}

}  // namespace sx
