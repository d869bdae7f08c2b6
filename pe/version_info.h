// The version resource (VS_VERSIONINFO): what a file's properties and the system's tools show
// as its name, maker and version.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pe/pe_image.h"

namespace sx::pe {

struct TVersionInfo {
  std::array<uint16_t, 4> FileVersion{};
  std::array<uint16_t, 4> ProductVersion{};
  // One string table, in this language and code page (1200: UTF-16).
  uint16_t Language = 0x0409;
  uint16_t CodePage = 1200;
  // Key and value in UTF-8 (CompanyName, FileDescription, ...), in the order written.
  std::vector<std::pair<std::string, std::string>> Strings;
};

// The resource's bytes. Text that is not UTF-8 raises EPeFormatError.
std::string BuildVersionResource(const TVersionInfo& info);

// Reads what BuildVersionResource writes, and the resources of other tools (the first string
// table). A damaged resource raises EPeFormatError.
TVersionInfo ReadVersionResource(const std::string& data);

// The leading numbers of a version text ("2.1.0-beta" gives 2, 1, 0, 0): up to four, each at
// most 65535; the rest counts as 0.
std::array<uint16_t, 4> NumericVersion(const std::string& text);

}  // namespace sx::pe
