#!/usr/bin/env bash
# The uninstall of many entries against their install, under Wine: a package of N small files
# (default 10,000) in 31 folders that registers an uninstaller is installed silently, then
# removed by its registered silent uninstall command; both are timed by run_measured in the
# same prefix. Prints figures only.
#   bench/uninstall.sh [FILES]
#   SX_BENCH_UNINSTALLER: another uninstaller to time in place of the one the package ships
#   SX_HOST_BUILD, SX_WIN32_BUILD: the build folders (default build/host, build/win32)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-10000}
host_build=${SX_HOST_BUILD:-$root/build/host}
win32_build=${SX_WIN32_BUILD:-$root/build/win32}
sxpack="$host_build/sxpack"
stub="$win32_build/sxstub.exe"
measure="$win32_build/bench/win32/run_measured.exe"
for f in "$sxpack" "$stub" "$measure"; do
  [ -e "$f" ] || { echo "uninstall-bench: $f is missing: build both presets first" >&2; exit 1; }
done
work="$root/build/bench-uninstall"
rm -rf "$work"
mkdir -p "$work/files"
eval "$("$root/scripts/wine-env.sh" env)"
"$root/scripts/wine-env.sh" start
drive_c="$WINEPREFIX/drive_c"
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

python3 - "$work" "$count" <<'PY'
import os, sys
work, count = sys.argv[1], int(sys.argv[2])
lines = ['[package]\nsilent = true\nfinal_message = false\nproduct_name = "SxBench Uninstall"\n',
         '[uninstall]\nregister = true\ndata_folder = \'C:\\sxbench-un\\data\'\n']
lines += [f"[[folders]]\npath = 'C:\\sxbench-un\\app\\d{k:02d}'\nuninstall = true\n" for k in range(31)]
for i in range(count):
    with open(f"{work}/files/f{i:05d}.txt", "wb") as f:
        f.write(b"entry %d\r\n" % i)
    lines.append(f'[[files]]\nsource = "files/f{i:05d}.txt"\nfolder = {i * 31 // count}\n')
with open(f"{work}/manifest.toml", "w") as f:
    f.write("".join(lines))
PY
"$sxpack" -q build "$work/manifest.toml" --stub "$stub" -o "$work/setup.exe"

# measured NAME PROGRAM ARGS...: sets NAME_seconds and NAME_exit.
measured() {
  local name=$1 out; shift
  out=$(timeout 3600 wine "$measure" "$@" </dev/null 2>/dev/null | tr -d '\r' | grep peak_private || true)
  [ -n "$out" ] || { echo "uninstall-bench: $name did not run" >&2; exit 1; }
  printf -v "${name}_seconds" %s "$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$out")"
  printf -v "${name}_exit" %s "$(sed -n 's/.*exit=\([0-9]*\).*/\1/p' <<<"$out")"
}

rm -rf "$drive_c/sxbench-un"
wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\SxBench Uninstall' /f >/dev/null 2>&1 || true
measured install "$(winpath "$work/setup.exe")"
uninstaller='C:\windows\system32\qvUninst.exe'
if [ -n "${SX_BENCH_UNINSTALLER:-}" ]; then
  uninstaller='C:\sxbench-un\other-uninstaller.exe'
  cp "$SX_BENCH_UNINSTALLER" "$drive_c/sxbench-un/other-uninstaller.exe"
fi
measured uninstall "$uninstaller" /silent 'C:\sxbench-un\data\SxBench Uninstall.del'
left=$( (find "$drive_c/sxbench-un/app" -type f 2>/dev/null || true) | wc -l)
python3 - <<PY
install, uninstall = $install_seconds, $uninstall_seconds
print(f"{$count} files in 31 folders: install {install:.2f} s (exit $install_exit), "
      f"uninstall {uninstall:.2f} s (exit $uninstall_exit, {$left} files left): "
      f"uninstall / install {uninstall / max(install, 1e-3):.2f}")
PY
rm -rf "$drive_c/sxbench-un"
