#!/usr/bin/env bash
# What a throw and catch cost under Wine in the Windows programs, with their own frame-table
# search (throw_cost.exe) and with the compiler library's (throw_cost_library.exe), run in turn
# SX_BENCH_RUNS times (default 3); each run prints its best of three rounds. Prints figures only.
#   bench/throw-cost.sh
#   SX_WIN32_BUILD: the build folder (default build/win32)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${SX_BENCH_RUNS:-3}
bench="${SX_WIN32_BUILD:-$root/build/win32}/bench/win32"
for name in throw_cost throw_cost_library; do
  [ -e "$bench/$name.exe" ] || { echo "throw-cost: $bench/$name.exe is missing: build the win32 preset first" >&2; exit 1; }
done
eval "$("$root/scripts/wine-env.sh" env)"
"$root/scripts/wine-env.sh" start >/dev/null
trap '"$root/scripts/wine-env.sh" stop' EXIT
for _ in $(seq "$runs"); do
  for name in throw_cost throw_cost_library; do
    printf '%-20s %s\n' "$name" "$(wine "$bench/$name.exe" 2>/dev/null | tail -1)"
  done
done
