// A small container file enciphered with a password: a plain header section (always written
// empty) and a data section holding the payload, zero padding, a password check block and the
// payload length, enciphered as one Blowfish-CBC message. The whole file lives in memory while
// it is open; a file being written is enciphered and written when it is closed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/blowfish.h"
#include "crypto/fifo_buffer.h"
#include "rtl/exceptions.h"
#include "rtl/file_stream.h"

namespace sx {

class ECryptedFileError : public Exception {
 public:
  using Exception::Exception;

 protected:
  // "Encrypted file: NAME. WHAT", made in one place rather than in each error class.
  ECryptedFileError(const std::string& fileName, const char* what) noexcept;
};

#define SX_CRYPTED_FILE_ERROR(name, text)                                                      \
  class name : public ECryptedFileError {                                                      \
   public:                                                                                     \
    explicit name(const std::string& fileName) noexcept : ECryptedFileError(fileName, text) {} \
  };
SX_CRYPTED_FILE_ERROR(ECryptedFileAccessDenied, "Access is denied")
SX_CRYPTED_FILE_ERROR(ECryptedFileOpenError, "Open error")
SX_CRYPTED_FILE_ERROR(ECryptedFilePasswordInvalid, "Password invalid")
SX_CRYPTED_FILE_ERROR(ECryptedFileReadError, "Read error")
SX_CRYPTED_FILE_ERROR(ECryptedFileWriteError, "Write error")
SX_CRYPTED_FILE_ERROR(ECryptedFileSectionIOError, "Section I/O error")
#undef SX_CRYPTED_FILE_ERROR

class TCryptedFile {
 public:
  // Touches no file contents; notes the file's attributes (-1 when it does not exist).
  TCryptedFile(std::string fileName, std::string password);
  TCryptedFile(const TCryptedFile&) = delete;
  TCryptedFile& operator=(const TCryptedFile&) = delete;
  // Closes, which writes a file being written. Errors cannot leave a destructor, so a caller
  // that must know whether the write succeeded calls Close first.
  ~TCryptedFile();

  // Reads the whole existing file. Files this class did not make (negative header length,
  // data section shorter than 20 bytes or not whole blocks) raise ECryptedFileReadError.
  void Open();
  void Rewrite();
  // Makes the data section current; when reading, deciphers it once and checks the password.
  void SelectDataSection();
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  uint8_t ReadByte();
  int32_t ReadInteger();
  std::string ReadString();
  void WriteByte(uint8_t value);
  void WriteInteger(int32_t value);
  void WriteString(const std::string& value);
  void Close();

  bool IsOpen() const { return isOpen_; }
  bool WriteMode() const { return writeMode_; }
  int32_t PayloadLength() const { return payloadLength_; }
  int32_t DataPosition() const { return dataPosition_; }
  const std::string& FileName() const { return fileName_; }

 private:
  void CryptDataSection(bool encrypt);
  // Leaves the object closed without writing anything, whatever state it was in.
  void Abandon() noexcept;

  std::string fileName_;
  std::string password_;
  std::array<uint8_t, 16> checkBlock_;
  std::unique_ptr<TBlowfish> cipher_;
  int32_t originalAttributes_;
  TBinaryFile fileVar_;
  std::unique_ptr<TFIFOBuffer> headerSection_;
  std::unique_ptr<TFIFOBuffer> dataSection_;
  int32_t headerLength_ = 0;
  int32_t dataLength_ = 0;
  int32_t payloadLength_ = 0;
  int32_t fileSize_ = 0;
  int32_t dataPosition_ = 0;
  bool isOpen_ = false;
  bool writeMode_ = false;
  bool sectionSelected_ = false;
  bool dataDeciphered_ = false;
};

}  // namespace sx
