#!/usr/bin/env bash
# Silent installs under Wine measured against what the system cannot avoid, in the same run:
# starting a program, inflating the stream, writing the bytes, creating the small files.
#   - one file of mixed data (each size given; default 256 MiB), plain and encrypted (the
#     password given by /PASSWORDFILE=), against start + inflate + write and start + the larger
#     of inflate and write; the stub's peak private memory against the largest stored size;
#   - 2,000 small files in one folder and in 20 folders, against creating the same files, and
#     in one folder again over the installed copy (each file replaces one);
#   - the stub's start-up (an empty package) against a trivial program's.
# The inflate floor maps its stream and pages it in, as the stub does its package. The prefix's
# desktop is kept up meanwhile, as a real session's shell keeps it.
# It starts with the stub's size by component (bench/stub-size.sh). Every figure is the best of
# SX_BENCH_RUNS runs (default 3); with several big sizes it prints how the time grows with the
# size against the smallest. Prints figures only.
#   bench/extract.sh [BIG_FILE_MIB ...]
#   SX_HOST_BUILD, SX_WIN32_BUILD: the build folders (default build/host, build/win32)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(256)
runs=${SX_BENCH_RUNS:-3}
host_build=${SX_HOST_BUILD:-$root/build/host}
win32_build=${SX_WIN32_BUILD:-$root/build/win32}
sxpack="$host_build/sxpack"
stub="$win32_build/sxstub.exe"
floor="$win32_build/bench/win32/extract_floor.exe"
measure="$win32_build/bench/win32/run_measured.exe"
holder="$win32_build/bench/win32/hold_desktop.exe"
for f in "$sxpack" "$stub" "$floor" "$measure" "$holder"; do
  [ -e "$f" ] || { echo "extract-bench: $f is missing: build both presets first" >&2; exit 1; }
done
"$root/bench/stub-size.sh" "$win32_build"
work="$root/build/bench-extract"
rm -rf "$work"
mkdir -p "$work"
eval "$("$root/scripts/wine-env.sh" env)"
"$root/scripts/wine-env.sh" start
drive_c="$WINEPREFIX/drive_c"
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

python3 - "$work" "${sizes[@]}" <<'PY'
import os, random, sys
work, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
rng = random.Random(5)
words = b" ".join(rng.choice([b"setup", b"install", b"file", b"folder", b"registry", b"the", b"of", b"program"])
                  for _ in range(200000))
head = '[package]\nsilent = true\nfinal_message = false\n'
for mib in sizes:
    quarter = (mib << 20) // 4
    os.makedirs(f"{work}/big{mib}")
    with open(f"{work}/big{mib}/mixed.bin", "wb") as f:
        f.write(os.urandom(quarter))
        f.write((words * (quarter // len(words) + 1))[:quarter])
        f.write(bytes(rng.randrange(4) for _ in range(65536)) * (quarter // 65536))
        f.write(b"".join(i.to_bytes(4, "little") + b"\0\0\x10\x20" for i in range(quarter // 8)))
    for name, extra in ((f"big{mib}", ""), (f"big{mib}-encrypted", 'password = "bench pass"\n')):
        with open(f"{work}/{name}.toml", "w") as f:
            f.write(head + extra + f'[[folders]]\npath = "C:\\\\sxbench\\\\{name}"\n'
                    f'[[files]]\nsource = "big{mib}/mixed.bin"\nfolder = 0\n')
with open(f"{work}/password.txt", "w") as f:
    f.write("bench pass\r\n")
os.makedirs(f"{work}/small")
sizes = [rng.randrange(1024, 16384) for _ in range(2000)]
for i, size in enumerate(sizes):
    with open(f"{work}/small/f{i:04d}.txt", "wb") as f:
        f.write((words[i % 1000:] + words)[:size])
for name, folders in (("small1", 1), ("small20", 20)):
    lines = [head] + [f'[[folders]]\npath = "C:\\\\sxbench\\\\{name}\\\\d{k:02d}"\n' for k in range(folders)]
    listing = []
    for i, size in enumerate(sizes):
        k = i * folders // len(sizes)
        lines.append(f'[[files]]\nsource = "small/f{i:04d}.txt"\nfolder = {k}\n')
        listing.append(f"{size} C:\\sxbench\\{name}-floor\\d{k:02d}\\f{i:04d}.txt\n")
    with open(f"{work}/{name}.toml", "w") as f:
        f.write("".join(lines))
    with open(f"{work}/{name}.list", "w") as f:
        f.write("".join(listing))
with open(f"{work}/empty.toml", "w") as f:
    f.write(head + '[[folders]]\npath = "C:\\\\sxbench\\\\empty"\n')
PY

packages=(empty small1 small20)
for mib in "${sizes[@]}"; do packages+=("big$mib" "big$mib-encrypted"); done
pids=()
for pkg in "${packages[@]}"; do
  "$sxpack" -q build "$work/$pkg.toml" --stub "$stub" -o "$work/$pkg-setup.exe" & pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

# run NAME CLEAN_FOLDER PROGRAM ARGS...: the best of the runs; sets NAME_seconds, NAME_peak, NAME_exit,
# and NAME_whole, the best whole run (for a floor that prints its own time, its start, its reading
# of the input and its exit included).
run() {
  local name=$1 clean=$2; shift 2
  local best="" whole="" peak=0 code=0 i out s w p
  for ((i = 0; i < runs; i++)); do
    [ -n "$clean" ] && rm -rf "$drive_c/sxbench/$clean"
    out=$(timeout 1800 wine "$measure" "$@" </dev/null 2>/dev/null | tr -d '\r' || true)
    # A floor's own time of its work, without its start, where it prints one.
    s=$(sed -n 's/^work_seconds=\([0-9.]*\).*/\1/p' <<<"$out")
    out=$(grep peak_private <<<"$out" || true)
    w=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$out")
    [ -n "$s" ] || s=$w
    p=$(sed -n 's/.*peak_private=\([0-9]*\).*/\1/p' <<<"$out")
    code=$(sed -n 's/.*exit=\([0-9]*\).*/\1/p' <<<"$out")
    [ -n "$s" ] || { echo "extract-bench: $name did not run: $out" >&2; exit 1; }
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(not ($s < $best))"; then best=$s; fi
    if [ -z "$whole" ] || python3 -c "import sys; sys.exit(not ($w < $whole))"; then whole=$w; fi
    [ "$p" -gt "$peak" ] && peak=$p
  done
  printf -v "${name//-/_}_seconds" %s "$best"
  printf -v "${name//-/_}_whole" %s "$whole"
  printf -v "${name//-/_}_peak" %s "$peak"
  printf -v "${name//-/_}_exit" %s "$code"
}

# The desktop stays up for the whole run, as on a real machine: otherwise each GUI program
# started alone waits for Wine to start the desktop process, a cost that depends only on how
# long ago the last one ended.
wine "$holder" 3600 </dev/null >/dev/null 2>&1 &
holder_pid=$!
trap 'kill "$holder_pid" 2>/dev/null || true' EXIT
sleep 2
mkdir -p "$drive_c/sxbench"
run start "" "$(winpath "$floor")" start
run empty empty "$(winpath "$work/empty-setup.exe")"
for name in small1 small20; do
  run "$name" "$name" "$(winpath "$work/$name-setup.exe")"
  run "$name-floor" "$name-floor" "$(winpath "$floor")" create "$(winpath "$work/$name.list")"
done
# The same setup again over the copy that the last run installed: every file replaces one.
run small1-over "" "$(winpath "$work/small1-setup.exe")"
for mib in "${sizes[@]}"; do
  # The big file's own stored stream, for the inflate floor.
  python3 - "$work" "$sxpack" "$mib" <<'PY'
import json, subprocess, sys
work, sxpack, mib = sys.argv[1], sys.argv[2], sys.argv[3]
setup = f"{work}/big{mib}-setup.exe"
info = json.loads(subprocess.run([sxpack, "info", "--json", setup], capture_output=True, check=True).stdout)
entry = info["files"][0]
image = open(setup, "rb").read()
start = image.find(b"\x00\x2c\x00\x00\x01\x00\x09\x00mixed.bin")  # silent, no final notice, stored checks
assert start >= 0
offset = start + entry["data_offset"]
open(f"{work}/big{mib}.zlib", "wb").write(image[offset:offset + entry["stored_size"]])
open(f"{work}/big{mib}.stored", "w").write(str(max(f["stored_size"] for f in info["files"])))
PY
  run "big$mib" "big$mib" "$(winpath "$work/big$mib-setup.exe")"
  run "big$mib-encrypted" "big$mib-encrypted" "$(winpath "$work/big$mib-encrypted-setup.exe")" \
    "/PASSWORDFILE=$(winpath "$work/password.txt")"
  run "inflate$mib" "" "$(winpath "$floor")" inflate "$(winpath "$work/big$mib.zlib")"
  [ "$(eval echo "\$inflate${mib}_exit")" = 0 ] || { echo "extract-bench: the inflate floor failed" >&2; exit 1; }
  run "write$mib" "write" "$(winpath "$floor")" write 'C:\sxbench\write.bin' "$mib"
  rm -rf "$drive_c/sxbench/write.bin"
done

python3 - <<PY
start, empty = $start_seconds, $empty_seconds
print(f"floors: starting a trivial program {start:.2f} s")
rows = [r.split() for r in """$(
  for mib in "${sizes[@]}"; do
    v=big${mib}_seconds; e=big${mib}_encrypted_seconds; i=inflate${mib}_seconds; w=write${mib}_seconds
    s=$(cat "$work/big$mib.stored"); pv=big${mib}_peak; pe=big${mib}_encrypted_peak; xv=big${mib}_exit; xe=big${mib}_encrypted_exit
    iw=inflate${mib}_whole
    echo "$mib ${!v} ${!e} ${!i} ${!w} $s ${!pv} ${!pe} ${!xv} ${!xe} ${!iw}"
  done)""".strip().splitlines()]
first = None
for mib, stub, enc, inflate, write, stored, peak, epeak, code, ecode, inflate_whole in rows:
    mib, stub, enc, inflate, write = int(mib), float(stub), float(enc), float(inflate), float(write)
    inflate_whole = float(inflate_whole)
    stored, peak, epeak = int(stored), int(peak), int(epeak)
    # The inflate and write floors are their programs' own times of that work alone.
    decode, out = inflate, write
    serial, overlapped = start + decode + out, start + max(decode, out)
    print(f"one file of {mib} MiB (stored {stored / 2**20:.1f} MiB):")
    print(f"  floors: inflate {decode:.2f} s, write {out:.2f} s; start + inflate + write {serial:.2f} s, "
          f"start + the larger {overlapped:.2f} s; the inflating program's whole run, reading the "
          f"stream and its exit included, {inflate_whole:.2f} s")
    print(f"  stub, plain:     {stub:.2f} s = {mib / stub:.0f} MiB/s, {stub / serial:.2f} x (start + inflate + write), "
          f"{stub / overlapped:.2f} x (start + the larger), {stub / decode:.2f} x inflate alone, "
          f"{stub / out:.2f} x write alone, {stub / inflate_whole:.2f} x the inflating program's whole run, "
          f"exit {code}")
    print(f"  stub, encrypted: {enc:.2f} s = {mib / enc:.0f} MiB/s, {enc / stub:.2f} x plain, "
          f"{enc / serial:.2f} x (start + inflate + write), exit {ecode}")
    print(f"  peak private memory {peak / 2**20:.1f} MiB plain, {epeak / 2**20:.1f} MiB encrypted; "
          f"goal at most stored + 16 MiB = {(stored + (16 << 20)) / 2**20:.1f} MiB")
    if first is None:
        first = (mib, stub, enc, serial)
    else:
        # Linear means the time grows as the size: a ratio of 1.00 per size ratio.
        grow = mib / first[0]
        print(f"  linearity against {first[0]} MiB: size x {grow:.2f}; plain x {stub / first[1]:.2f} "
              f"({stub / first[1] / grow:.2f} per size), encrypted x {enc / first[2]:.2f} "
              f"({enc / first[2] / grow:.2f} per size), floor x {serial / first[3]:.2f}")
for name, label in (("small1", "one folder"), ("small20", "20 folders")):
    stub, floor, code, fcode = {"small1": ($small1_seconds, $small1_floor_seconds, $small1_exit, $small1_floor_exit),
                                "small20": ($small20_seconds, $small20_floor_seconds, $small20_exit, $small20_floor_exit)}[name]
    print(f"2000 small files in {label}: stub {stub:.2f} s, exit {code}; creating them {floor:.2f} s, exit {fcode}; "
          f"{(stub - start) / max(floor - start, 1e-3):.2f} x the creation floor (starts taken off), {stub / floor:.2f} x whole runs")
print(f"2000 small files in one folder over an installed copy (each replaces one): stub {$small1_over_seconds:.2f} s, "
      f"exit $small1_over_exit; {$small1_over_seconds / $small1_seconds:.2f} x the clean install")
print(f"start-up: an empty package {empty:.2f} s (exit $empty_exit) against a trivial program {start:.2f} s: "
      f"+{empty - start:.2f} s, {empty / max(start, 1e-3):.1f} x")
PY
