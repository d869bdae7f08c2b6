// The records that GCC 12's libstdc++ keeps for 32-bit Windows around each exception in flight,
// which the programs' own exception memory (exception_memory_win.cpp) leaves room for.
#pragma once

#include <cstddef>

namespace sx {

// __cxa_refcounted_exception, in front of each thrown object.
inline constexpr std::size_t kExceptionRecordSize = 0x60;
// __cxa_dependent_exception, which std::rethrow_exception throws.
inline constexpr std::size_t kDependentExceptionSize = 0x50;

}  // namespace sx
