#!/usr/bin/env bash
# Solid against file-by-file packages on trees that the machine has, beside the solid archivers
# in one run: the setup program's size (and each peer's size divided by it), the build's time on
# all cores, the silent install's time and peak private memory under Wine, and sxpack verify's
# time (decoding alone, on the host). The trees, each staged without the names that Windows
# cannot tell apart (case) or hold:
#   app    a Python runtime with its libraries and documents (the newest of ~/.pyenv/versions,
#          else /usr/lib/python3 with /usr/share/locale)
#   big    the largest shared library in /usr/lib/x86_64-linux-gnu
#   small  the header files of /usr/include
# Peers without their program on the machine are left out, all of them with SX_BENCH_PEERS=0.
# Prints figures only.
#   bench/solid.sh [TREE ...]          (default: app big small)
#   SX_HOST_BUILD, SX_WIN32_BUILD: the build folders (default build/host, build/win32)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(app big small)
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
else:
    sys.exit(f"solid-bench: no tree {tree} (app, big, small)")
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
for kind in ("file", "solid"):
    with open(f"{work}/{tree}-{kind}.toml", "w") as f:
        f.write(f'[package]\nsilent = true\nfinal_message = false\ncompression = "{kind}"\n'
                f'[[folders]]\npath = "C:\\\\sxbench\\\\{tree}"\n')
        for path, rel in files:
            f.write(f"[[files]]\nsource = {quoted(path)}\nname = {quoted(rel.replace('/', chr(92)))}\nfolder = 0\n")
total = sum(os.path.getsize(p) for p, _ in files)
print(f"{tree}: {len(files)} files, {total / 1e6:.0f} MB from {', '.join(roots)}")
PY
  for kind in file solid; do
    build=$(seconds "$sxpack" -q build "$work/$tree-$kind.toml" --stub "$stub" -o "$work/$tree-$kind.exe")
    verify=$(seconds "$sxpack" -q verify "$work/$tree-$kind.exe")
    rm -rf "$drive_c/sxbench/$tree"
    out=$(wine "$measure" "Z:${work//\//\\}\\$tree-$kind.exe" </dev/null 2>/dev/null | tr -d '\r' | grep peak_private)
    size=$(stat -c %s "$work/$tree-$kind.exe")
    install=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$out")
    peak=$(sed -n 's/.*peak_private=\([0-9]*\).*/\1/p' <<<"$out")
    code=$(sed -n 's/.*exit=\([0-9]*\).*/\1/p' <<<"$out")
    printf -v "${tree}_${kind}" "%s %s %s %s %s %s" "$size" "$build" "$verify" "$install" "$peak" "$code"
    rm -rf "$drive_c/sxbench/$tree"
  done
  peers=""
  if [ "${SX_BENCH_PEERS:-1}" != 0 ]; then
  tar -C / -cf "$work/$tree.tar" -T "$work/$tree.list"
  command -v gzip >/dev/null && peers+=" gzip-9:$(gzip -9 -c "$work/$tree.tar" | wc -c)"
  command -v xz >/dev/null && peers+=" xz-9e-solid:$(xz -9e -T1 -c "$work/$tree.tar" | wc -c)"
  command -v zstd >/dev/null && peers+=" zstd-19-long:$(zstd -q -19 --long=27 -T0 -c "$work/$tree.tar" | wc -c)"
  command -v 7z >/dev/null && { 7z a -mx=9 -ms=on "$work/$tree.7z" "$work/$tree.tar" >/dev/null && peers+=" 7z-mx9:$(stat -c %s "$work/$tree.7z")"; }
  rm -f "$work/$tree.tar" "$work/$tree.7z"
  fi
  file_row=${tree}_file solid_row=${tree}_solid
  /usr/bin/python3 - "$tree" "${!file_row}" "${!solid_row}" "$peers" <<'PY'
import sys
tree, file_row, solid_row, peers = sys.argv[1], sys.argv[2].split(), sys.argv[3].split(), sys.argv[4].split()
f = [float(x) for x in file_row]
s = [float(x) for x in solid_row]
print(f"  file-by-file: {int(f[0]):>11} bytes, build {f[1]:6.2f} s, verify {f[2]:6.2f} s, install {f[3]:6.2f} s, "
      f"peak {f[4] / 2**20:6.1f} MiB, exit {int(f[5])}")
print(f"  solid:        {int(s[0]):>11} bytes, build {s[1]:6.2f} s, verify {s[2]:6.2f} s, install {s[3]:6.2f} s, "
      f"peak {s[4] / 2**20:6.1f} MiB, exit {int(s[5])}")
print(f"  solid / file-by-file: size {s[0] / f[0]:.3f}, build {s[1] / f[1]:.2f} x, install {s[3] / f[3]:.2f} x")
for peer in peers:
    name, size = peer.split(":")
    print(f"  {name:<13} {int(size):>11} bytes: {int(size) / s[0]:.3f} of solid, {int(size) / f[0]:.3f} of file-by-file")
PY
done
