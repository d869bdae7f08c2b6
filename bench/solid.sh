#!/usr/bin/env bash
# Solid against file-by-file packages on trees that the machine has, beside the peers: the setup
# program's size (and each peer's size divided by it), the build's time and peak memory (on the
# CPUs this process may use), the silent install's time and peak private memory under Wine, and
# sxpack verify's time (decoding alone, on the host). Every time and memory figure is the median
# of SX_BENCH_RUNS runs (default 3), and every build of a package must give the same bytes; a
# peer's size does not vary, so each peer runs once. The trees, each staged without the names
# that Windows cannot tell apart (case) or hold:
#   app    a Python runtime with its libraries and documents (the newest of ~/.pyenv/versions,
#          else /usr/lib/python3 with /usr/share/locale)
#   big    the largest shared library in /usr/lib/x86_64-linux-gnu
#   small  the header files of /usr/include
#   pe     Wine's builtin PE files (.dll, .exe, ...) of both architectures (i386-windows of the
#          i386 wine package, x86_64-windows of the amd64 one)
# The peers: the other setup system's solid LZMA installer (makensis, Debian's nsis: SetCompressor
# /SOLID lzma with its default dictionary, and with SetCompressorDictSize 64), 7-Zip's 7zz -mx9
# of the files (Debian's 7zip; p7zip's 7z where only that is installed), and gzip -9, xz -9e and
# zstd -19 --long of a tar of the files sorted by name (tar --sort=name), the order that suits
# them best. A peer whose program is missing is skipped and named; SX_BENCH_PEERS=0 skips all.
# Prints figures only.
# Solid packages are built twice: in table order (as the manifest lists the files, by folder),
# and with solid_order = "type" (the table sorted by extension, then name).
#   bench/solid.sh [TREE ...]          (default: app big small pe)
#   SX_HOST_BUILD, SX_WIN32_BUILD: the build folders (default build/host, build/win32)
#   SX_BENCH_RUNS: runs of each build, verify and install (default 3)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(app big small pe)
runs=${SX_BENCH_RUNS:-3}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "solid-bench: SX_BENCH_RUNS is a number of runs, not $runs" >&2; exit 2; }
host_build=${SX_HOST_BUILD:-$root/build/host}
win32_build=${SX_WIN32_BUILD:-$root/build/win32}
sxpack="$host_build/sxpack"
stub="$win32_build/sxstub.exe"
measure="$win32_build/bench/win32/run_measured.exe"
for f in "$sxpack" "$stub" "$win32_build/sxstub_lzma.exe" "$measure"; do
  [ -e "$f" ] || { echo "solid-bench: $f is missing: build both presets first" >&2; exit 1; }
done
work="$root/build/bench-solid"
rm -rf "$work"
mkdir -p "$work"
eval "$("$root/scripts/wine-env.sh" env)"
"$root/scripts/wine-env.sh" start
drive_c="$WINEPREFIX/drive_c"

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Seconds and peak resident KiB of one run of a command (its output goes to $work/output).
timed() {
  local s e
  s=$(date +%s.%N)
  /usr/bin/time -f %M -o "$work/peak" "$@" >"$work/output"
  e=$(date +%s.%N)
  echo "$(echo "$e - $s" | bc) $(tail -n 1 "$work/peak")"
}

for tree in "${trees[@]}"; do
  /usr/bin/python3 - "$work" "$tree" <<'PY'
import glob, os, sys
work, tree = sys.argv[1], sys.argv[2]
if tree == "app":
    versions = sorted(glob.glob(os.path.expanduser("~/.pyenv/versions/3.1[0-9].*")))
    roots = [versions[0]] if versions else ["/usr/lib/python3", "/usr/share/locale"]
elif tree == "big":
    libs = [os.path.join("/usr/lib/x86_64-linux-gnu", n) for n in os.listdir("/usr/lib/x86_64-linux-gnu")]
    roots = [max((p for p in libs if os.path.isfile(p) and not os.path.islink(p)), key=os.path.getsize)]
elif tree == "small":
    roots = ["/usr/include"]
elif tree == "pe":
    # The 32-bit builtins come with the i386 architecture's wine package, the 64-bit ones with amd64's.
    roots = [d for d in ("/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows")
             if os.path.isdir(d)]
    if not roots:
        sys.exit("solid-bench: no tree pe: Debian's wine has no builtin PE files here")
else:
    sys.exit(f"solid-bench: no tree {tree} (app, big, small, pe)")
files, seen = [], set()
bad = set('<>:"|?*\\')


def quoted(text):
    return '"' + text.replace(chr(92), chr(92) * 2).replace('"', chr(92) + '"') + '"'


for base in roots:
    walk = [(os.path.dirname(base), [], [os.path.basename(base)])] if os.path.isfile(base) else os.walk(base)
    for folder, _, names in walk:
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            rel = os.path.relpath(path, os.path.dirname(base))
            if bad & set(rel) or rel.lower() in seen or any(p.endswith((".", " ")) for p in rel.split("/")):
                continue
            seen.add(rel.lower())
            files.append((path, rel))
with open(f"{work}/{tree}.list", "w") as f:
    f.write("\n".join(os.path.relpath(p, "/") for p, _ in files) + "\n")
for kind in ("file", "solid", "type"):
    with open(f"{work}/{tree}-{kind}.toml", "w") as f:
        compression = "file" if kind == "file" else 'solid"\nsolid_order = "type' if kind == "type" else "solid"
        f.write(f'[package]\nsilent = true\nfinal_message = false\ncompression = "{compression}"\n'
                f'[[folders]]\npath = "C:\\\\sxbench\\\\{tree}"\n')
        for path, rel in files:
            f.write(f"[[files]]\nsource = {quoted(path)}\nname = {quoted(rel.replace('/', chr(92)))}\nfolder = 0\n")
total = sum(os.path.getsize(p) for p, _ in files)
print(f"{tree}: {len(files)} files, {total / 1e6:.0f} MB from {', '.join(roots)}")
PY
  for kind in file solid type; do
    builds=() build_peaks=() verifies=() installs=() peaks=() codes=()
    for ((run = 1; run <= runs; run++)); do
      read -r build build_peak < <(timed "$sxpack" -v build "$work/$tree-$kind.toml" --stub "$stub" -o "$work/$tree-$kind.exe")
      threads=$(sed -n 's/^compressor threads: at most \([0-9]*\);.*/\1/p' "$work/output")
      if [ "$run" = 1 ]; then
        cp "$work/$tree-$kind.exe" "$work/$tree-$kind.first"
      elif ! cmp -s "$work/$tree-$kind.exe" "$work/$tree-$kind.first"; then
        echo "solid-bench: build $run of $tree ($kind) gave other bytes than the first" >&2
        exit 1
      fi
      verifies+=("$(seconds "$sxpack" -q verify "$work/$tree-$kind.exe")")
      rm -rf "$drive_c/sxbench/$tree"
      out=$(wine "$measure" "Z:${work//\//\\}\\$tree-$kind.exe" </dev/null 2>/dev/null | tr -d '\r' | grep peak_private)
      builds+=("$build") build_peaks+=("$build_peak")
      installs+=("$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$out")")
      peaks+=("$(sed -n 's/.*peak_private=\([0-9]*\).*/\1/p' <<<"$out")")
      codes+=("$(sed -n 's/.*exit=\([0-9]*\).*/\1/p' <<<"$out")")
      rm -rf "$drive_c/sxbench/$tree"
    done
    size=$(stat -c %s "$work/$tree-$kind.exe")
    # The worst exit code of the runs: one failed install is not hidden by the others.
    code=$(printf '%s\n' "${codes[@]}" | sort -g | tail -n 1)
    printf -v "${tree}_${kind}" "%s %s %s %s %s %s %s" "$size" "$(median "${builds[@]}")" "$(median "${verifies[@]}")" \
      "$(median "${installs[@]}")" "$(median "${peaks[@]}")" "$code" "$(median "${build_peaks[@]}")"
    rm -f "$work/$tree-$kind.first"
  done
  peers="" skipped=""
  if [ "${SX_BENCH_PEERS:-1}" = 0 ]; then
    skipped=", every peer (SX_BENCH_PEERS=0)"
  else
    LC_ALL=C sort "$work/$tree.list" >"$work/$tree.sorted"
    tar -C / --sort=name -cf "$work/$tree.tar" -T "$work/$tree.sorted"
    peers+=" gzip-9-tar:$(gzip -9 -c "$work/$tree.tar" | wc -c)"
    peers+=" xz-9e-tar:$(xz -9e -T1 -c "$work/$tree.tar" | wc -c)"
    if command -v zstd >/dev/null; then
      peers+=" zstd-19-long-tar:$(zstd -q -19 --long=27 -T0 -c "$work/$tree.tar" | wc -c)"
    else
      skipped+=", zstd (not installed)"
    fi
    rm -f "$work/$tree.tar"
    seven=$(command -v 7zz || command -v 7z || true)
    if [ -n "$seven" ]; then
      (cd / && "$seven" a -bd -mx9 "$work/$tree.7z" "@$work/$tree.sorted" >/dev/null)
      peers+=" $(basename "$seven")-mx9:$(stat -c %s "$work/$tree.7z")"
      rm -f "$work/$tree.7z"
    else
      skipped+=", 7-Zip (neither 7zz of Debian's 7zip package nor p7zip's 7z is installed)"
    fi
    if command -v makensis >/dev/null; then
      for dict in default 64; do
        /usr/bin/python3 - "$work/$tree.list" "$work/$tree-nsis-$dict" "$dict" <<'PY'
import os, sys
listing, out, dict_size = sys.argv[1], sys.argv[2], sys.argv[3]
esc = lambda text: text.replace("$", "$$")
lines = ["Unicode true", "SetCompressor /SOLID lzma"]
if dict_size != "default":
    lines.append(f"SetCompressorDictSize {dict_size}")
lines += [f'OutFile "{out}.exe"', 'InstallDir "C:\\sxbench-nsis"', "RequestExecutionLevel user",
          "SilentInstall silent", "Section"]
folder = None
for rel in open(listing, encoding="utf-8").read().splitlines():
    parent = os.path.dirname(rel)
    if parent != folder:
        lines.append(f'SetOutPath "$INSTDIR\\{esc(parent.replace("/", chr(92)))}"')
        folder = parent
    lines.append(f'File "{esc(rel)}"')
lines.append("SectionEnd")
open(out + ".nsi", "w", encoding="utf-8").write("\n".join(lines) + "\n")
PY
        # From /, where the list's paths start.
        (cd / && makensis -V1 -NOCD -INPUTCHARSET UTF8 "$work/$tree-nsis-$dict.nsi" >/dev/null)
        peers+=" makensis-solid-lzma-$dict:$(stat -c %s "$work/$tree-nsis-$dict.exe")"
        rm -f "$work/$tree-nsis-$dict.exe" "$work/$tree-nsis-$dict.nsi"
      done
    else
      skipped+=", makensis (not installed: Debian's nsis package)"
    fi
  fi
  file_row=${tree}_file solid_row=${tree}_solid type_row=${tree}_type
  /usr/bin/python3 - "$tree" "${!file_row}" "${!solid_row}" "$peers" "$runs" "$threads" "${skipped#, }" "${!type_row}" <<'PY'
import sys
tree, file_row, solid_row, peers = sys.argv[1], sys.argv[2].split(), sys.argv[3].split(), sys.argv[4].split()
runs, threads, skipped = sys.argv[5], sys.argv[6], sys.argv[7]
f = [float(x) for x in file_row]
s = [float(x) for x in solid_row]
t = [float(x) for x in sys.argv[8].split()]
print(f"  medians of {runs} runs; sxpack on at most {threads} compressor threads")
for name, r in (("file-by-file:", f), ("solid:", s), ("solid, type:", t)):
    print(f"  {name:<13} {int(r[0]):>11} bytes, build {r[1]:6.2f} s (peak {r[6] / 1024:6.1f} MiB), "
          f"verify {r[2]:6.2f} s, install {r[3]:6.2f} s, peak {r[4] / 2**20:6.1f} MiB, exit {int(r[5])}")
print(f"  solid / file-by-file: size {s[0] / f[0]:.3f}, build {s[1] / f[1]:.2f} x, install {s[3] / f[3]:.2f} x")
print(f"  solid in type order / file-by-file: size {t[0] / f[0]:.3f}; / solid in table order: {t[0] / s[0]:.3f}")
for peer in peers:
    name, size = peer.split(":")
    print(f"  {name:<28} {int(size):>11} bytes: {int(size) / s[0]:.3f} of solid, {int(size) / t[0]:.3f} of solid in "
          f"type order, {int(size) / f[0]:.3f} of file-by-file")
print(f"  skipped: {skipped or 'none'}")
PY
done
