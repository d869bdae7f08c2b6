#!/usr/bin/env bash
# The main job: set up, build the stub and sxpack, pack examples/demo into a setup program,
# install it unattended under Wine, and show what it installed and what it logged.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/bootstrap.sh
cmake --preset win32 >/dev/null && cmake --build --preset win32 --target sxstub
cmake --preset host >/dev/null && cmake --build --preset host --target sxpack

echo "sxstub.exe: $(stat -c %s build/win32/sxstub.exe) bytes"
out=build/demo
mkdir -p "$out"
build/host/sxpack build examples/demo/manifest.toml -o "$out/demo-setup.exe"
build/host/sxpack list "$out/demo-setup.exe"

trap 'scripts/wine-env.sh stop' EXIT
scripts/wine-env.sh start
eval "$(scripts/wine-env.sh env)"
drive_c="$WINEPREFIX/drive_c"
# The stub writes its log only over a file that is already there.
: >"$drive_c/demo-setup.log"
rm -rf "$drive_c/Program Files/Demo"
set +e
scripts/wine-run.sh "$out/demo-setup.exe"
code=$?
set -e
echo "demo-setup.exe exited with $code"
echo "installed into C:\\Program Files\\Demo:"
ls -l "$drive_c/Program Files/Demo"
echo "registry entry written by the setup INF:"
timeout 60 wine reg query 'HKCU\Software\Sx Demo' </dev/null 2>/dev/null | tr -d '\r'
echo "shortcut made by the setup INF:"
find "$drive_c" -path '*Programs/Sx Demo/*' -name '*.lnk' -print
echo "C:\\demo-setup.log:"
tr -d '\r' <"$drive_c/demo-setup.log"
echo
