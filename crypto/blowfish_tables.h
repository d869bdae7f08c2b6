// Blowfish's initial subkeys and S-boxes: the hexadecimal digits of pi.
#pragma once

#include <cstdint>

namespace sx {

extern const uint32_t kBlowfishInitP[18];
extern const uint32_t kBlowfishInitS[4][256];

}  // namespace sx
