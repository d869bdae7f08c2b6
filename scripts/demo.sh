#!/usr/bin/env bash
# The main job at this stage: set up, build the stub and sxpack, pack the demo package into a
# setup program, look inside it, start it under Wine, and print the cipher benchmark.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/bootstrap.sh
cmake --preset win32 >/dev/null && cmake --build --preset win32 --target sxstub
cmake --preset host >/dev/null && cmake --build --preset host --target sxpack sxbench

out=build/demo
mkdir -p "$out"
build/host/sxpack build examples/demo/manifest.toml -o "$out/demo-setup.exe"
build/host/sxpack list "$out/demo-setup.exe"
build/host/sxpack verify "$out/demo-setup.exe"
build/host/sxpack extract "$out/demo-setup.exe" -d "$out/extracted"

trap 'scripts/wine-env.sh stop' EXIT
scripts/wine-run.sh "$out/demo-setup.exe" && echo "demo-setup.exe ran under Wine and exited with 0"
build/host/bench/sxbench --benchmark_filter=Blowfish --benchmark_min_time=0.5
