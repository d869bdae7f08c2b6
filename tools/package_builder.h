// Builds a package from a manifest: the SX_STORAGE bytes and the compressed plug-ins.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pe/pe_image.h"
#include "rtl/file_stream.h"
#include "tools/manifest.h"
#include "tools/parallel_deflate.h"

namespace sx::tools {

struct TBuildProgress {
  size_t FilesDone = 0;
  size_t Files = 0;
  uint64_t BytesDone = 0;
  uint64_t Bytes = 0;
};

struct TBuildOptions {
  int Level = 12;  // libdeflate level, 0 (stored) to 12
  // Threads (0: one per CPU this process may use) and memory (0: no bound) of the compressors.
  TWorkLimits Limits;
  // A compressed file larger than this is cut into blocks of this size that are compressed in
  // parallel into one zlib stream; smaller files are compressed whole, one per thread.
  size_t BlockSize = 2 << 20;
  // A solid package's streams hold this many bytes of its files at most (kSolidStreamSize).
  size_t SolidStreamSize = 48u << 20;
  // Called as the work goes on: files and bytes of the sources done, and in all.
  std::function<void(const TBuildProgress&)> Progress;
};

// The most that SX_STORAGE may hold: with the stub around it, a 32-bit Windows loader must
// still be able to map the program (about 2 GiB).
inline constexpr uint64_t kMaxStorageSize = 0x7F000000u;

// A temporary file in Folder whose name goes as soon as it is open: its bytes live as long as
// this object, and nothing is left behind however the build ends.
class TSpoolFile {
 public:
  explicit TSpoolFile(const std::filesystem::path& folder);
  TStream& Stream() { return *stream_; }

 private:
  std::unique_ptr<TFileStream> stream_;
};

struct TBuiltPackage {
  std::string Head;                      // the start of SX_STORAGE: header and message table
  std::unique_ptr<TSpoolFile> Spool;     // the rest: the stored data of every file, in table order
  uint64_t DataSize = 0;                 // bytes in the spool
  std::optional<std::string> ClientDll;  // CLIENT_DLL: a zlib stream
  std::optional<std::string> Dialogs;    // DIALOGS: a zlib stream

  uint64_t StorageSize() const { return Head.size() + DataSize; }
  // SX_STORAGE as a resource whose bytes stay in the spool until the image is written.
  pe::TResource Storage() const;
};

// Same manifest and files give the same bytes whatever the threads and the memory: nothing of the
// build machine goes in. Refuses (EBadInput) what CheckBuildSettings refuses, and before
// reading any file, a source that is no regular file or too large for the format. The spool
// goes into SpoolFolder (beside the output, so that it is on the same disk).
// The code page of the package's texts: the manifest's codepage (65001: UTF-8), where it names
// one, each text then checked to fit it (EBadInput names the key, its line and the character);
// otherwise 1252 while every text fits it, as earlier builds wrote, and UTF-8 when one does not.
int TextCodePage(const TManifest& manifest);

TBuiltPackage BuildPackage(const TManifest& manifest, const TBuildOptions& options,
                           const std::filesystem::path& spoolFolder);

}  // namespace sx::tools
