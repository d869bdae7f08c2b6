#!/usr/bin/env bash
# The main job at this stage: set up, build the stub, check it under Wine, and print the
# cipher benchmark (ours against OpenSSL's, same 16 MiB buffer).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/bootstrap.sh
cmake --preset win32 >/dev/null && cmake --build --preset win32 --target sxstub
cmake --preset host >/dev/null && cmake --build --preset host --target sxbench
ls -l build/win32/sxstub.exe
trap 'scripts/wine-env.sh stop' EXIT
scripts/wine-run.sh build/win32/sxstub.exe && echo "sxstub.exe ran under Wine and exited with 0"
build/host/bench/sxbench --benchmark_min_time=0.5
