// What a throw costs: an exception thrown three frames down, each with a string to destroy, and
// caught, many times over; prints the time per throw. Built twice, with the programs' own
// frame-table search and with the compiler library's, to compare the two.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "seconds_now.h"

namespace {

[[gnu::noinline]] void Throw(int depth) {
  const std::string text(static_cast<size_t>(depth) + 20, 'c');
  if (depth >= 0) throw std::runtime_error(text);
}

[[gnu::noinline]] void Middle(int depth) {
  const std::string text(20, 'b');
  Throw(depth);
  std::puts(text.c_str());
}

[[gnu::noinline]] void Outer(int depth) {
  const std::string text(20, 'a');
  Middle(depth);
  std::puts(text.c_str());
}

}  // namespace

int main() {
  constexpr int kThrows = 20000;
  int caught = 0;
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const double start = SecondsNow();
    for (int i = 0; i < kThrows; ++i) {
      try {
        Outer(3);
      } catch (const std::exception&) {
        ++caught;
      }
    }
    const double seconds = SecondsNow() - start;
    if (seconds < best) best = seconds;
  }
  std::printf("%.2f us per throw and catch through 3 frames (best of 3 rounds of %d)\n", best * 1e6 / kThrows, kThrows);
  return caught == 3 * kThrows ? 0 : 1;
}
