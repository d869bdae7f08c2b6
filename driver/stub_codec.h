// Which packages this stub decodes. The stub of solid packages (built with SX_SOLID_STUB)
// carries the LZMA decoder and no inflater; the other one the inflater alone.
#pragma once

#include <cstdint>

#include "storage/sx_header.h"

namespace sx {

#ifdef SX_SOLID_STUB
inline constexpr bool kSolidStub = true;
#else
inline constexpr bool kSolidStub = false;
#endif

// How this stub's compressed resources (the dialog library, the client DLL) are stored.
inline constexpr uint8_t kResourceCoding = kSolidStub ? kSolidFirst : kDeflated;

}  // namespace sx
