// A stand-in for the setup stub, for the tool's tests on the build machine: a program with the
// stub's marker, its manifest and its two icons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_image.h"

namespace sx::tools {

inline const char kStubManifest[] =
    "<assembly><trustInfo><security><requestedPrivileges>\n"
    "  <requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>\n"
    "</requestedPrivileges></security></trustInfo></assembly>";

inline std::string FakeStub(bool marker = true, bool dll = false, const char* markerText = "sx setup stub") {
  auto group = [](uint16_t id) {
    std::string g("\0\0\1\0\1\0", 6);
    g += std::string("\x20\x20\0\0\1\0\x20\0", 8) + std::string("\x04\0\0\0", 4) + static_cast<char>(id) + '\0';
    return g;
  };
  using pe::TResourceId;
  std::vector<pe::TResource> r{
      {TResourceId::Number(pe::kRtManifest), TResourceId::Number(1), 1033, 0, kStubManifest},
      {TResourceId::Number(pe::kRtGroupIcon), TResourceId::Named("MAINICON"), 1033, 0, group(1)},
      {TResourceId::Number(pe::kRtGroupIcon), TResourceId::Named("PSWICON"), 1033, 0, group(2)},
      {TResourceId::Number(pe::kRtIcon), TResourceId::Number(1), 1033, 0, "main"},
      {TResourceId::Number(pe::kRtIcon), TResourceId::Number(2), 1033, 0, "lock"},
  };
  if (marker) r.push_back({TResourceId::Number(pe::kRtRcData), TResourceId::Named("SX_STUB"), 1033, 0, markerText});
  std::string image = pe::MakeResourceOnlyDll(r);
  if (!dll) image[0x40 + 23] &= ~0x20;  // the file header's DLL flag
  return image;
}

}  // namespace sx::tools
