// The thin seam between the portable code and the platform's file calls. Errors come back as
// Windows error numbers on every platform, so portable callers test one set of codes.
#pragma once

#include <cstdint>
#include <string>

namespace sx {

// Access in bits 0-1, sharing in bits 4-6, as the file-mode constants of the run-time library.
enum : uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFFFF,
};

inline constexpr int32_t faReadOnly = 0x01;
inline constexpr int32_t faDirectory = 0x10;
inline constexpr int32_t faArchive = 0x20;

class TOsFile {
 public:
  TOsFile() = default;
  TOsFile(const TOsFile&) = delete;
  TOsFile& operator=(const TOsFile&) = delete;
  ~TOsFile() { Close(); }

  // Opens an existing file (Create false) or creates/truncates one; Mode is access | sharing.
  // Returns 0 or the system's error number.
  int Open(const std::string& name, uint16_t mode, bool create);
  bool IsOpen() const;
  // -1 on failure (LastError tells why).
  int32_t Read(void* buffer, int32_t count);
  int32_t Write(const void* buffer, int32_t count);
  int64_t Seek(int64_t offset, int origin);
  // Cuts the file at the current position.
  bool Truncate();
  bool Close();
  int LastError() const { return lastError_; }

 private:
#ifdef _WIN32
  void* handle_ = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
#else
  int fd_ = -1;
#endif
  int lastError_ = 0;
};

// The file's attributes (faReadOnly, faDirectory, ...), or -1 when it does not exist.
int32_t FileGetAttr(const std::string& name);
bool FileSetAttr(const std::string& name, int32_t attributes);
bool DeleteFileAt(const std::string& name);
// Moves Source over Target (which may exist), as one step of the file system.
bool ReplaceFileWith(const std::string& source, const std::string& target);

}  // namespace sx
