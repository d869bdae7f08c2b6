// A package read back from a setup program or a resource-only module, without running it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pe/pe_image.h"
#include "pe/version_info.h"
#include "rtl/file_stream.h"
#include "rtl/stream.h"
#include "rtl/string_list.h"
#include "storage/solid_block.h"
#include "storage/sx_header.h"
#include "tools/manifest.h"  // EBadInput

namespace sx::tools {

// An entry whose data does not decode: what() names the package and the entry as stored,
// Reason() is the fault alone, for callers that name the entry their own way.
class EDamagedEntry : public EBadInput {
 public:
  EDamagedEntry(const std::string& what, std::string reason) : EBadInput(what), reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// What a setup program shows of itself to the system.
struct TProgramIdentity {
  std::string ExecutionLevel;               // of the embedded manifest; empty: none
  std::optional<pe::TVersionInfo> Version;  // the version resource
  std::vector<std::string> IconSizes;       // of the program's icon: "16x16", ...
};

// Reads what it shows from the file as it is asked: the headers, the resource tree, the small
// resources and the package's header; the files' data only while one is decoded.
class TPackageFile {
 public:
  // Damaged, truncated or foreign files raise EBadInput naming the file and the fault.
  explicit TPackageFile(const std::filesystem::path& file);

  const std::filesystem::path& File() const { return file_; }
  bool IsModule() const { return isModule_; }
  const TSXHeaderSL& Header() const { return header_; }
  const TStringList& Messages() const { return messages_; }
  size_t StorageSize() const { return static_cast<size_t>(storage_->DataSize()); }
  // Offset of each file's stored data inside SX_STORAGE.
  const std::vector<size_t>& DataOffsets() const { return offsets_; }
  bool HasClientDll() const { return image_->FindRcData("CLIENT_DLL") != nullptr; }
  bool HasDialogs() const { return image_->FindRcData("DIALOGS") != nullptr; }
  bool Encrypted() const { return (header_.Options1 & soPassword) != 0; }
  const TProgramIdentity& Identity() const { return identity_; }
  // The image checksum as written in the file (0: none) and as its bytes give it (read
  // through once for it).
  uint32_t StoredChecksum() const { return image_->StoredChecksum(); }
  uint32_t Checksum() const { return image_->Checksum(); }

  // The CRC-32 that the head (header, file table, setup part, message table) gives, which a
  // package that records its check (Header().HasHeadCheck) records as Header().HeadCheck.
  uint32_t HeadCrc() const { return headCrc_; }
  // Why the head is not as it was built, or empty (as the setup words it).
  const std::string& HeadDamage() const { return headDamage_; }
  // Where SX_STORAGE lies in the file, and how many of its bytes come before the files' data.
  uint64_t StorageOffset() const { return storage_->FileOffset; }
  size_t HeadSize() const { return headSize_; }
  // Raises EBadInput when the package is encrypted and Password does not open it.
  void CheckPassword(const std::string& password) const;
  // Decodes entry Index into Target; a damaged entry raises EDamagedEntry naming it.
  void Decode(int index, const std::string& password, TStream& target) const;

 private:
  // Raises EReadError when the stored bytes of entry Index do not give its recorded CRC-32.
  void CheckStoredBytes(size_t index) const;
  // An entry of a solid block of several files.
  void DecodeSolid(size_t index, const std::string& password, TStream& target) const;

  std::filesystem::path file_;
  bool isModule_ = false;
  std::unique_ptr<TFileStream> stream_;
  std::unique_ptr<pe::TPeImage> image_;
  const pe::TResource* storage_ = nullptr;  // SX_STORAGE
  TSXHeaderSL header_;
  TStringList messages_;
  std::vector<size_t> offsets_;
  uint32_t headCrc_ = 0;
  std::string headDamage_;
  size_t headSize_ = 0;
  TProgramIdentity identity_;
  // The solid block last decoded from, which the next file in table order continues.
  mutable std::unique_ptr<pe::TResourceStream> solidStorage_;
  mutable std::unique_ptr<TSolidBlock> solid_;
  mutable size_t solidFirst_ = 0;
};

// A stream that counts what is written and keeps nothing.
class TCountingStream : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t count) override {
    written_ += count;
    return count;
  }
  int64_t Seek(int64_t, uint16_t) override { return written_; }
  int64_t Written() const { return written_; }

 private:
  int64_t written_ = 0;
};

}  // namespace sx::tools
