// The manifest's switches that the package header keeps as option bits: written once, so that
// what build sets and what info reports cannot drift apart.
#pragma once

#include <array>
#include <cstdint>

#include "storage/sx_header.h"
#include "tools/manifest.h"

namespace sx::tools {

struct TOptionBit {
  bool TManifest::*Switch;
  uint8_t TSXHeader::*Options;  // Options1 or Options2
  uint8_t Bit;
  bool SetWhenOff;  // the bit says "not": final_message = false sets so2NoFinalMessage
};

inline constexpr std::array<TOptionBit, 8> kOptionBits{{
    {&TManifest::Silent, &TSXHeader::Options2, so2Silent, false},
    {&TManifest::FinalMessage, &TSXHeader::Options2, so2NoFinalMessage, true},
    {&TManifest::AskFolder, &TSXHeader::Options1, soAskFolder, false},
    {&TManifest::NumberedFolder, &TSXHeader::Options1, soNumberedFolder, false},
    {&TManifest::RunCommand, &TSXHeader::Options1, soRunCommand, false},
    {&TManifest::WaitForCommand, &TSXHeader::Options1, soWaitForCommand, false},
    {&TManifest::DeleteTempFolder, &TSXHeader::Options1, soDeleteTempFolder, false},
    {&TManifest::RegisterUninstall, &TSXHeader::Options2, so2Uninstall, false},
}};

// Sets the bits of every switch in kOptionBits from Manifest.
inline void SetOptionBits(const TManifest& manifest, TSXHeader& header) {
  for (const TOptionBit& o : kOptionBits)
    if (manifest.*o.Switch != o.SetWhenOff) header.*o.Options |= o.Bit;
}

// The manifest value of Switch that Header's bits give.
inline bool SwitchOf(const TSXHeader& header, bool TManifest::*option) {
  for (const TOptionBit& o : kOptionBits)
    if (o.Switch == option) return ((header.*o.Options & o.Bit) != 0) != o.SetWhenOff;
  return false;
}

}  // namespace sx::tools
