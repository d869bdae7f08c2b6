// Blowfish's initial subkeys and S-boxes: the hexadecimal digits of pi's fraction, in order.
// They are computed at their first use rather than stored, which keeps 4 KB out of every
// setup program.
#pragma once

#include <cstdint>

namespace sx {

struct TBlowfishInit {
  uint32_t P[18];
  uint32_t S[4][256];
};

// Computed once, on first call (a few milliseconds). Not for concurrent first calls where the
// compiler guards no local statics (the Windows programs key ciphers on one thread).
const TBlowfishInit& BlowfishInit();

// The first Count 32-bit words of pi's fraction (0x243F6A88 first).
void PiFractionWords(uint32_t* words, int count);

}  // namespace sx
