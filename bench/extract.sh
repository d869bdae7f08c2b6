#!/usr/bin/env bash
# Silent installs under Wine of (1) one file of mixed data and (2) 2,000 small files: the
# stub's extraction throughput against bare zlib inflate of the same data in the same run, and
# the stub's peak private memory (PeakPagefileUsage) against the largest stored size. Prints
# figures only.
#   bench/extract.sh [BIG_FILE_MIB]      (default 256)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
big_mib=${1:-256}
sxpack="$root/build/host/sxpack"
stub="$root/build/win32/sxstub.exe"
for f in "$sxpack" "$stub" "$root/build/win32/bench/win32/inflate_bench.exe" "$root/build/win32/bench/win32/run_measured.exe"; do
  [ -e "$f" ] || { echo "extract-bench: $f is missing: build both presets first" >&2; exit 1; }
done
work="$root/build/bench-extract"
rm -rf "$work"
mkdir -p "$work"
eval "$("$root/scripts/wine-env.sh" env)"
"$root/scripts/wine-env.sh" start
drive_c="$WINEPREFIX/drive_c"

python3 - "$work" "$big_mib" <<'PY'
import os, random, sys
work, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
words = b" ".join(rng.choice([b"setup", b"install", b"file", b"folder", b"registry", b"the", b"of", b"program"])
                  for _ in range(200000))
quarter = (mib << 20) // 4
parts = [os.urandom(quarter), (words * (quarter // len(words) + 1))[:quarter],
         bytes(rng.randrange(4) for _ in range(65536)) * (quarter // 65536),
         b"".join(i.to_bytes(4, "little") + b"\0\0\x10\x20" for i in range(quarter // 8))]
os.makedirs(f"{work}/big")
with open(f"{work}/big/mixed.bin", "wb") as f:
    for p in parts:
        f.write(p)
with open(f"{work}/big.toml", "w") as f:
    f.write('[package]\nsilent = true\nfinal_message = false\n[[folders]]\npath = "C:\\\\sxbench\\\\big"\n'
            '[[files]]\nsource = "big/mixed.bin"\nfolder = 0\n')
os.makedirs(f"{work}/small")
lines = ['[package]\nsilent = true\nfinal_message = false\n[[folders]]\npath = "C:\\\\sxbench\\\\small"\n']
for i in range(2000):
    size = rng.randrange(1024, 16384)
    with open(f"{work}/small/f{i:04d}.txt", "wb") as f:
        f.write((words[i % 1000:] + words)[:size])
    lines.append(f'[[files]]\nsource = "small/f{i:04d}.txt"\nfolder = 0\n')
with open(f"{work}/small.toml", "w") as f:
    f.write("".join(lines))
PY

for pkg in big small; do
  "$sxpack" -q build "$work/$pkg.toml" --stub "$stub" -o "$work/$pkg-setup.exe"
done
stored=$("$sxpack" info --json "$work/big-setup.exe" | python3 -c 'import json,sys; print(max(f["stored_size"] for f in json.load(sys.stdin)["files"]))')

# The same data through bare zlib, in this run, for reference: the big file's own stored
# stream inflated by a 32-bit program under Wine, the small files by zlib in Python.
python3 - "$work" "$sxpack" <<'PY'
import json, subprocess, sys
work = sys.argv[1]
info = json.loads(subprocess.run([sys.argv[2], "info", "--json",
                                  f"{work}/big-setup.exe"], capture_output=True, check=True).stdout)
entry = info["files"][0]
image = open(f"{work}/big-setup.exe", "rb").read()
start = image.find(b"\x00\x0c\x00\x00\x01\x00\x09\x00mixed.bin")
assert start >= 0
offset = start + entry["data_offset"]
open(f"{work}/big.zlib", "wb").write(image[offset:offset + entry["stored_size"]])
PY
big_ref=$(timeout 600 wine "$root/build/win32/bench/win32/inflate_bench.exe" "Z:${work//\//\\}\\big.zlib" </dev/null 2>/dev/null | tr -d '\r')
big_zlib=$(echo "$big_ref" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
reference=$(python3 - "$work" <<'PY'
import glob, sys, time, zlib
out = []
for pattern in ("big/*", "small/*"):
    files = sorted(glob.glob(f"{sys.argv[1]}/{pattern}"))
    size = sum(len(open(p, "rb").read()) for p in files)
    if pattern == "big/*":
        out.append(f"{size} 0")
        continue
    streams = [zlib.compress(open(p, "rb").read(), 9) for p in files]
    start = time.perf_counter()
    for s in streams:
        zlib.decompress(s)
    out.append(f"{size} {time.perf_counter() - start:.3f}")
print(" ".join(out))
PY
)
read -r big_bytes _ small_bytes small_zlib <<<"$reference"

for pkg in big small; do
  rm -rf "$drive_c/sxbench/$pkg"
  # The stub's own count of private memory (PeakPagefileUsage), read by a Win32 launcher.
  measured=$(timeout 900 wine "$root/build/win32/bench/win32/run_measured.exe" "Z:${work//\//\\}\\$pkg-setup.exe" \
             </dev/null 2>/dev/null | tr -d '\r')
  seconds=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$measured")
  peak=$(sed -n 's/.*peak_private=\([0-9]*\).*/\1/p' <<<"$measured")
  code=$(sed -n 's/.*exit=\([0-9]*\).*/\1/p' <<<"$measured")
  eval "${pkg}_seconds=$seconds ${pkg}_peak=$peak ${pkg}_exit=$code"
done

python3 - <<PY
big_mib = $big_bytes / 2**20
small_mib = $small_bytes / 2**20
print(f"one file of {big_mib:.0f} MiB (largest stored size {$stored / 2**20:.1f} MiB):")
print(f"  stub under Wine: {$big_seconds:.2f} s = {big_mib / $big_seconds:.0f} MiB/s, exit {$big_exit}")
print(f"  bare zlib inflate of the same stream (32-bit, Wine): {$big_zlib:.2f} s = {big_mib / $big_zlib:.0f} MiB/s; stub/zlib throughput {$big_zlib / $big_seconds:.2f}")
print(f"  peak private memory (PeakPagefileUsage) {$big_peak / 2**20:.1f} MiB; goal: at most the largest stored size + 16 MiB = {($stored + (16 << 20)) / 2**20:.1f} MiB")
print(f"2000 small files ({small_mib:.1f} MiB):")
print(f"  stub under Wine: {$small_seconds:.2f} s, exit {$small_exit}; bare zlib inflate in Python {$small_zlib:.3f} s")
print(f"  peak private memory (PeakPagefileUsage) {$small_peak / 2**20:.1f} MiB")
PY
