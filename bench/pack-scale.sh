#!/usr/bin/env bash
# sxpack on large packages: wall time, peak resident memory and size of build, list, info,
# verify and extract on a package of SIZE_MIB (default 1024) in eight files, then one file of
# SIZE_MIB built against single-threaded zlib level 9 of the same bytes. Prints figures;
# asserts nothing.
#   bench/pack-scale.sh [SIZE_MIB]      (SXPACK=path measures another build of the tool)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mib=${1:-1024}
sxpack=${SXPACK:-"$root/build/host/sxpack"}
[ -x "$sxpack" ] || { echo "pack-scale: build the host preset first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "pack-scale: /usr/bin/time is missing (scripts/bootstrap.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Mixed data in 1 MiB pieces: text, random bytes, few symbols, a table of numbers.
python3 - "$work" "$size_mib" <<'PY'
import os, random, sys
work, size_mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(11)
words = [w.encode() for w in "setup install the file folder registry program of and to data value key".split()]
mib = 1 << 20
pools = [
    b" ".join(rng.choices(words, k=(16 * mib) // 5))[:16 * mib],
    None,
    bytes(rng.choices(range(4), k=4 * mib)),
    b"".join(i.to_bytes(4, "little") + b"\0\0\x10\x20" for i in range(4 * mib // 8)),
]
def write(path, mibs, seed):
    r = random.Random(seed)
    with open(path, "wb") as f:
        for i in range(mibs):
            pool = pools[(i + seed) % 4]
            if pool is None:
                f.write(os.urandom(mib))
            else:
                at = r.randrange(len(pool) - mib)
                f.write(pool[at:at + mib])
os.makedirs(f"{work}/many")
manifest = ['[package]\nsetup_name = "Bench"\n[[folders]]\npath = "<ProgramFilesDir>\\\\Bench"\n']
for n in range(8):
    write(f"{work}/many/f{n}.bin", size_mib // 8, n)
    manifest.append(f'[[files]]\nsource = "many/f{n}.bin"\nfolder = 0\n')
with open(f"{work}/many.toml", "w") as f:
    f.write("".join(manifest))
write(f"{work}/one.bin", size_mib, 0)
with open(f"{work}/one.toml", "w") as f:
    f.write('[package]\nsetup_name = "Bench"\n[[folders]]\npath = "<ProgramFilesDir>\\\\Bench"\n'
            '[[files]]\nsource = "one.bin"\nfolder = 0\n')
PY

# Runs the command under /usr/bin/time; prints "NAME  seconds  peak MiB".
measure() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  read -r seconds kib <"$work/time"
  printf "%-28s %8.2f s  %7d MiB peak\n" "$name" "$seconds" $((kib / 1024))
}

echo "cores: $(nproc); sxpack: $sxpack"
# The stub's own resources are laid out again in a setup program, not kept twice.
stub=${SXPACK_STUB:-"$root/build/win32/sxstub.exe"}
if [ -f "$stub" ]; then
  for n in 1 2 3; do printf '%s' "$n" >"$work/tiny$n"; done
  printf '[package]\nsetup_name = "Tiny"\n[setup]\nrequire_admin = false\n[target]\nask_folder = true\n%s' \
    "$(for n in 1 2 3; do printf '[[files]]\nsource = "tiny%s"\n' "$n"; done)" >"$work/tiny.toml"
  "$sxpack" -q build "$work/tiny.toml" --stub "$stub" -o "$work/tiny.exe"
  echo "stub: $(stat -c %s "$stub") bytes; setup program of 3 one-byte files: $(stat -c %s "$work/tiny.exe") bytes"
fi
echo "package of $size_mib MiB in 8 files:"
measure "build" "$sxpack" -q build "$work/many.toml" --module-only -o "$work/many.dll"
echo "  setup module: $(stat -c %s "$work/many.dll") bytes"
measure "list" "$sxpack" -q list "$work/many.dll"
measure "info" "$sxpack" -q info "$work/many.dll"
measure "verify" "$sxpack" -q verify "$work/many.dll"
measure "extract" "$sxpack" -q extract "$work/many.dll" -d "$work/out"
rm -rf "$work/out" "$work/many" "$work/many.dll"

echo "one file of $size_mib MiB:"
measure "build (level 12, all cores)" "$sxpack" -q build "$work/one.toml" --module-only -o "$work/one.dll"
sx_size=$(stat -c %s "$work/one.dll")
sx_time=$(cut -d' ' -f1 "$work/time")
measure "list" "$sxpack" -q list "$work/one.dll"
measure "verify" "$sxpack" -q verify "$work/one.dll"
read -r z_time z_size < <(python3 - "$work/one.bin" <<'PY'
import sys, time, zlib
start = time.perf_counter()
c = zlib.compressobj(9)
total = 0
with open(sys.argv[1], "rb") as f:
    while piece := f.read(1 << 20):
        total += len(c.compress(piece))
total += len(c.flush())
print(f"{time.perf_counter() - start:.2f} {total}")
PY
)
printf "%-28s %8.2f s  %d bytes\n" "zlib level 9, one thread" "$z_time" "$z_size"
printf "%-28s %8.2f s  %d bytes\n" "sxpack module" "$sx_time" "$sx_size"
python3 -c "print(f'time ratio sxpack/zlib: {$sx_time/$z_time:.2f}   size ratio sxpack/zlib: {$sx_size/$z_size:.4f}')"
