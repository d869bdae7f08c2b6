// The benchmarks' clock: seconds since an arbitrary start, from the performance counter.
#pragma once

#include <windows.h>

inline double SecondsNow() {
  LARGE_INTEGER frequency, counter;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}
