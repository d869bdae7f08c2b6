#!/usr/bin/env bash
# sxpack build of a 256 MiB folder against single-threaded zlib level 9 of the same files:
# wall time and output size. Prints figures; asserts nothing.
#   bench/pack-bench.sh [SIZE_MIB]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mib=${1:-256}
sxpack="$root/build/host/sxpack"
[ -x "$sxpack" ] || { echo "pack-bench: build the host preset first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$size_mib" <<'PY'
import os, random, sys
work, total = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(11)
words = [w.encode() for w in "setup install the file folder registry program of and to data value key".split()]
os.makedirs(f"{work}/files")
manifest = ['[package]\nsetup_name = "Bench"\n[[folders]]\npath = "<ProgramFilesDir>\\\\Bench"\n']
written, n = 0, 0
while written < total:
    size = min(total - written, rng.choice([64 << 10, 1 << 20, 4 << 20, 16 << 20]))
    kind = n % 4
    if kind == 0:
        data = b" ".join(rng.choice(words) for _ in range(size // 5))[:size]
    elif kind == 1:
        data = os.urandom(size)
    elif kind == 2:
        data = bytes(rng.randrange(4) for _ in range(4096)) * (size // 4096 + 1)
    else:
        data = b"".join(i.to_bytes(4, "little") + b"\0\0\x10\x20" for i in range(size // 8 + 1))
    data = data[:size]
    with open(f"{work}/files/f{n:04d}.bin", "wb") as f:
        f.write(data)
    manifest.append(f'[[files]]\nsource = "files/f{n:04d}.bin"\nfolder = 0\n')
    written += size
    n += 1
with open(f"{work}/manifest.toml", "w") as f:
    f.write("".join(manifest))
print(f"corpus: {n} files, {written >> 20} MiB")
PY

start=$(date +%s.%N)
"$sxpack" -q build "$work/manifest.toml" --module-only -o "$work/out.dll"
end=$(date +%s.%N)
sx_time=$(echo "$end - $start" | bc)
sx_size=$(stat -c %s "$work/out.dll")

read -r z_time z_size < <(python3 - "$work" <<'PY'
import glob, sys, time, zlib
files = sorted(glob.glob(sys.argv[1] + "/files/*"))
start = time.perf_counter()
total = 0
for name in files:
    with open(name, "rb") as f:
        total += len(zlib.compress(f.read(), 9))
print(f"{time.perf_counter() - start:.2f} {total}")
PY
)
echo "cores: $(nproc)"
printf "sxpack build (level 12, all cores): %6.2f s  %d bytes\n" "$sx_time" "$sx_size"
printf "zlib level 9, one thread:           %6.2f s  %d bytes\n" "$z_time" "$z_size"
python3 -c "print(f'time ratio sxpack/zlib: {$sx_time/$z_time:.2f}   size ratio sxpack/zlib: {$sx_size/$z_size:.4f}')"
