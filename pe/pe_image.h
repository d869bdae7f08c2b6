// Reading and writing the resources of 32-bit Windows images (PE32 executables and DLLs) on
// any platform. Every offset read from a file is checked before use: a damaged or foreign
// file raises EPeFormatError, never reads out of bounds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pe/image_checksum.h"
#include "rtl/exceptions.h"
#include "rtl/stream.h"

namespace sx::pe {

class EPeFormatError : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr uint16_t kRtIcon = 3;
inline constexpr uint16_t kRtDialog = 5;
inline constexpr uint16_t kRtRcData = 10;
inline constexpr uint16_t kRtGroupIcon = 14;
inline constexpr uint16_t kRtVersion = 16;
inline constexpr uint16_t kRtManifest = 24;
inline constexpr uint16_t kLangNeutral = 0;

// A resource type, name or language: a number or a string (kept upper-case, as Windows
// looks names up).
struct TResourceId {
  uint16_t Id = 0;
  std::u16string Name;

  static TResourceId Number(uint16_t id) { return {id, {}}; }
  // Single-byte text, upper-cased.
  static TResourceId Named(const std::string& name);
  bool IsName() const { return !Name.empty(); }
  std::string ToString() const;
  bool operator==(const TResourceId&) const = default;
};

// Size bytes at Offset of Source (not owned): data left where it lies, in an image being read
// or in a spool, and copied only when an image is written.
struct TDataRef {
  TStream* Source = nullptr;
  uint64_t Offset = 0;
  uint64_t Size = 0;
};

// A resource's bytes are Data followed by those of Ref (none when Ref has no source).
struct TResource {
  TResource() = default;
  TResource(TResourceId type, TResourceId name, uint16_t language = kLangNeutral, uint32_t codePage = 0,
            std::string data = {})
      : Type(std::move(type)), Name(std::move(name)), Language(language), CodePage(codePage), Data(std::move(data)) {}

  TResourceId Type;
  TResourceId Name;
  uint16_t Language = kLangNeutral;
  uint32_t CodePage = 0;
  std::string Data;
  TDataRef Ref;
  // Where the data lies in the file it was read from (0: not read from a file).
  uint64_t FileOffset = 0;

  uint64_t DataSize() const { return Data.size() + (Ref.Source ? Ref.Size : 0); }
};

// Reads a resource's bytes as a stream, wherever they lie; Resource must outlive it.
class TResourceStream : public TStream {
 public:
  explicit TResourceStream(const TResource& resource) : resource_(resource) {}
  // A source that ends early raises EPeFormatError.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, uint16_t origin) override;

 private:
  const TResource& resource_;
  uint64_t position_ = 0;
};

struct TSection {
  std::string Name;
  uint32_t VirtualSize = 0;
  uint32_t VirtualAddress = 0;
  uint32_t RawSize = 0;
  uint32_t RawOffset = 0;
  uint32_t Characteristics = 0;
};

// The largest image that a 32-bit loader can map.
inline constexpr uint64_t kMaxImageSize = 0x7FFF0000u;

class TPeImage {
 public:
  // Parses the headers and the resource tree of Bytes.
  explicit TPeImage(std::string bytes);
  // The same, reading from Image as needed (it must outlive this object and its resources):
  // only the headers, the resource tree and the small resources are read into memory.
  explicit TPeImage(TStream& image);
  TPeImage(TPeImage&&) = default;

  bool IsDll() const { return isDll_; }
  uint64_t FileSize() const { return fileSize_; }
  const std::vector<TSection>& Sections() const { return sections_; }
  // Resources up to kHeldResourceSize come with their Data; larger ones name where they lie.
  const std::vector<TResource>& Resources() const { return resources_; }
  static constexpr uint64_t kHeldResourceSize = 1 << 20;
  // The checksum field of the optional header (0: none was written).
  uint32_t StoredChecksum() const;
  // The checksum that the image's bytes give, read through once.
  uint32_t Checksum() const;
  // The RCDATA resource Name (any language), or nullptr.
  const TResource* FindRcData(const std::string& name) const;

  // A copy of this image with Changes added, each replacing a resource of the same type,
  // name and language. Every other resource is kept; headers, section table, image size and
  // checksum are brought up to date.
  std::string WithResources(const std::vector<TResource>& changes) const;
  // A copy of this image whose resources are exactly Resources (for changes that also remove).
  std::string WithExactlyTheseResources(const std::vector<TResource>& resources) const;
  // The same, written to Out from its position on (Out must be able to seek back, for the
  // checksum). An image of kMaxImageSize or more is refused before anything is written.
  void WriteWithExactlyTheseResources(const std::vector<TResource>& resources, TStream& out) const;

 private:
  void ParseHeaders();
  void ReadResourceTree();
  void ReadHead(uint64_t size);
  uint32_t RvaToOffset(uint32_t rva, uint32_t size) const;
  // Writing with new resources: the plan of the new file (where each part goes, the headers
  // anew), made before a byte is written, then the writing of it.
  struct TRewrite;
  TRewrite PlanRewrite(const std::vector<TResource>& resources) const;
  void PlaceResourceSection(TRewrite& plan) const;
  void WriteRewrite(const TRewrite& plan, TStream& out) const;

  std::unique_ptr<TStream> owned_;  // the bytes given to the constructor, if any
  TStream* source_;
  uint64_t fileSize_ = 0;
  std::string head_;  // the first bytes of the file, through its headers
  bool isDll_ = false;
  uint32_t peOffset_ = 0;
  uint32_t optionalOffset_ = 0;
  uint32_t sectionTableOffset_ = 0;
  uint32_t sectionAlignment_ = 0;
  uint32_t fileAlignment_ = 0;
  uint32_t sizeOfHeaders_ = 0;
  uint32_t directoryCount_ = 0;
  uint32_t resourceRva_ = 0;
  uint32_t resourceSize_ = 0;
  std::vector<TSection> sections_;
  std::vector<TResource> resources_;
};

// A minimal PE32 DLL that holds nothing but these resources (no code, no entry point).
std::string MakeResourceOnlyDll(const std::vector<TResource>& resources);
// The same, written to Out (as WriteWithExactlyTheseResources writes).
void WriteResourceOnlyDll(const std::vector<TResource>& resources, TStream& out);

}  // namespace sx::pe
