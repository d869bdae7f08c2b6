// Reading and writing the resources of 32-bit Windows images (PE32 executables and DLLs) on
// any platform. Every offset read from a file is checked before use: a damaged or foreign
// file raises EPeFormatError, never reads out of bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtl/exceptions.h"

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

struct TResource {
  TResourceId Type;
  TResourceId Name;
  uint16_t Language = kLangNeutral;
  uint32_t CodePage = 0;
  std::string Data;
};

struct TSection {
  std::string Name;
  uint32_t VirtualSize = 0;
  uint32_t VirtualAddress = 0;
  uint32_t RawSize = 0;
  uint32_t RawOffset = 0;
  uint32_t Characteristics = 0;
};

class TPeImage {
 public:
  // Parses the headers and the resource tree of Bytes.
  explicit TPeImage(std::string bytes);

  const std::string& Bytes() const { return bytes_; }
  bool IsDll() const { return isDll_; }
  const std::vector<TSection>& Sections() const { return sections_; }
  const std::vector<TResource>& Resources() const { return resources_; }
  // The checksum field of the optional header (0: none was written).
  uint32_t StoredChecksum() const;
  // The bytes of the RCDATA resource Name (any language), if there is one.
  std::optional<std::string> FindRcData(const std::string& name) const;

  // A copy of this image with Changes added, each replacing a resource of the same type,
  // name and language. Every other resource is kept; headers, section table, image size and
  // checksum are brought up to date.
  std::string WithResources(const std::vector<TResource>& changes) const;
  // A copy of this image whose resources are exactly Resources (for changes that also remove).
  std::string WithExactlyTheseResources(const std::vector<TResource>& resources) const;

 private:
  void ParseHeaders();
  uint32_t RvaToOffset(uint32_t rva, uint32_t size) const;

  std::string bytes_;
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

// The image checksum as the system computes it, the checksum field itself counted as zero.
uint32_t ImageChecksum(const std::string& bytes);

}  // namespace sx::pe
