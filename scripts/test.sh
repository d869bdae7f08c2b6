#!/usr/bin/env bash
# Sets up the machine, builds both targets and runs every test suite; non-zero on any failure.
#   scripts/test.sh            # everything
#   SX_SKIP_BOOTSTRAP=1 ...    # when the packages are known to be there
#   SX_FUZZ_SECONDS=60 ...     # fuzz each reader longer (default 15 s; 0 skips fuzzing)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

[ -n "${SX_SKIP_BOOTSTRAP:-}" ] || scripts/bootstrap.sh

start=$(date +%s)
scripts/check-format.sh
# Every include follows the layering rule of docs/architecture.md.
scripts/check-layers.py
cmake --preset host >/dev/null
cmake --build --preset host
ctest --preset host

cmake --preset win32 >/dev/null
cmake --build --preset win32
# One warm Wine environment for the whole Win32 suite, stopped however the run ends.
trap 'scripts/wine-env.sh stop' EXIT
scripts/wine-env.sh start
scripts/wine-env.sh template >/dev/null
ctest --preset win32

# Each fuzz target briefly, from its checked-in seeds; a crash or hang fails the run.
fuzz_seconds=${SX_FUZZ_SECONDS:-15}
if [ "$fuzz_seconds" -gt 0 ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  for target in header decode pe inf_line uninstall_data journal manifest; do
    work="build/fuzz/work-$target"
    mkdir -p "$work"
    # Room for wide resource trees: thousands of entries take tens of KiB.
    max_len=4096; [ "$target" = pe ] && max_len=65536
    echo "fuzzing $target for $fuzz_seconds s"
    (cd build/fuzz && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      timeout --kill-after=10 $((fuzz_seconds + 60)) "./fuzz/fuzz_$target" \
      -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
      "work-$target" "../../fuzz/corpus/$target" >"fuzz-$target.log" 2>&1) || {
      echo "fuzz_$target failed:"; tail -40 "build/fuzz/fuzz-$target.log"; exit 1; }
    grep -E 'stat::number_of_executed_units' "build/fuzz/fuzz-$target.log" || true
  done
fi

echo "test.sh: all suites passed in $(( $(date +%s) - start )) s"
