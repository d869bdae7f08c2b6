#!/usr/bin/env bash
# The main job: set up, build the stub and sxpack, pack examples/demo into a setup program and
# install it under Wine, then show what it installed and what it logged.
#   scripts/demo.sh                 unattended, on the project's own hidden display
#   scripts/demo.sh --interactive   the setup's dialogs on your display ($DISPLAY), answered by you
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
interactive=false
case "${1:-}" in
  --interactive) interactive=true ;;
  "") ;;
  *) echo "usage: $0 [--interactive]" >&2; exit 2 ;;
esac
if $interactive && [ -z "${DISPLAY:-}" ]; then
  echo "demo: --interactive needs a display (DISPLAY is not set); without it the demo runs unattended" >&2
  exit 2
fi
user_display=${DISPLAY:-}

scripts/bootstrap.sh
cmake --preset win32 >/dev/null && cmake --build --preset win32 --target sxstub sxuninst
cmake --preset host >/dev/null && cmake --build --preset host --target sxpack

# The size with where it goes, so that growth shows in every review.
bench/stub-size.sh build/win32
echo "sxuninst.exe: $(stat -c %s build/win32/sxuninst.exe) bytes (shipped as qvUninst.exe with packages that register an uninstaller)"
out=build/demo
mkdir -p "$out"
build/host/sxpack build examples/demo/manifest.toml -o "$out/demo-setup.exe" --silent "$($interactive && echo false || echo true)"
build/host/sxpack list "$out/demo-setup.exe"

if $interactive; then
  # A machine of its own whose windows go to your display: the project's shared one draws on
  # its hidden display.
  template=$(scripts/wine-env.sh template)
  export WINEPREFIX="$root/$out/prefix" WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
  [ -f "$WINEPREFIX/system.reg" ] || cp -a "$template" "$WINEPREFIX"
  export DISPLAY=$user_display
  trap 'timeout 30 wineserver -k >/dev/null 2>&1 || true' EXIT
else
  trap 'scripts/wine-env.sh stop' EXIT
  scripts/wine-env.sh start
  eval "$(scripts/wine-env.sh env)"
fi
drive_c="$WINEPREFIX/drive_c"
# The stub writes its log only over a file that is already there.
: >"$drive_c/demo-setup.log"
rm -rf "$drive_c/Program Files/Demo"
set +e
if $interactive; then
  echo "the setup's windows are on your display: answer them there"
  timeout --kill-after=10 1800 wine "$out/demo-setup.exe" </dev/null
else
  scripts/wine-run.sh "$out/demo-setup.exe"
fi
code=$?
set -e
echo "demo-setup.exe exited with $code"
echo "installed into C:\\Program Files\\Demo:"
ls -l "$drive_c/Program Files/Demo" 2>/dev/null || echo "(nothing: the setup was not completed)"
echo "registry entry written by the setup INF:"
timeout 60 wine reg query 'HKCU\Software\Sx Demo' </dev/null 2>/dev/null | tr -d '\r' || true
echo "shortcut made by the setup INF:"
find "$drive_c" -path '*Programs/Sx Demo/*' -name '*.lnk' -print
if ! $interactive; then
  echo "C:\\demo-setup.log:"
  tr -d '\r' <"$drive_c/demo-setup.log"
  echo
fi

# The other half of the lifecycle: the uninstaller that the package shipped, started with the
# command that the registration holds, and then what is left of the product (nothing).
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Demo'
echo "registration in the system's list of installed programs:"
timeout 60 wine reg query "$key" </dev/null 2>/dev/null | tr -d '\r' || true
uninstaller='C:\windows\system32\qvUninst.exe' data='C:\Program Files\Demo\Demo.del'
set +e
if $interactive; then
  echo "the uninstaller's windows are on your display: answer them there"
  timeout --kill-after=10 1800 wine "$uninstaller" "$data" </dev/null
else
  : >"$drive_c/qvUninst.log"
  scripts/wine-run.sh "$uninstaller" /silent "$data"
fi
code=$?
set -e
echo "qvUninst.exe exited with $code"
if ! $interactive; then
  echo "C:\\qvUninst.log:"
  tr -d '\r' <"$drive_c/qvUninst.log"
  echo
fi
echo "left of the product after the uninstall:"
left=0
[ -e "$drive_c/Program Files/Demo" ] && { echo "  C:\\Program Files\\Demo"; left=1; }
[ -n "$(find "$drive_c" -path '*Programs/Sx Demo*' -print -quit)" ] && { echo "  the shortcut"; left=1; }
timeout 60 wine reg query 'HKCU\Software\Sx Demo' </dev/null >/dev/null 2>&1 && { echo "  HKCU\\Software\\Sx Demo"; left=1; }
timeout 60 wine reg query "$key" </dev/null >/dev/null 2>&1 && { echo "  the registration"; left=1; }
if [ "$left" = 0 ]; then echo "  nothing: files, folders, shortcut, registry key and registration are gone"; fi
