#!/usr/bin/env bash
# The main job: set up, build the stub and sxpack, pack examples/demo into a setup program and
# install it under Wine, then show what it installed and what it logged; uninstall it and show
# that nothing is left. Non-zero when any of that did not happen (CI runs it on a fresh clone).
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
# Both stubs (the size report reads both), the uninstaller that the package ships, and sxpack.
cmake --preset win32 >/dev/null && cmake --build --preset win32 --target sxstub sxstub_lzma sxuninst
cmake --preset host >/dev/null && cmake --build --preset host --target sxpack

# The size with where it goes, so that growth shows in every review; a stub over its budget
# ends the demo here.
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
setup_code=$?
set -e
echo "demo-setup.exe exited with $setup_code"
# What went wrong, one line each; the demo's exit code is 1 when there is any.
failures=()
[ "$setup_code" = 0 ] || failures+=("the setup exited with $setup_code, not 0")
echo "installed into C:\\Program Files\\Demo:"
ls -l "$drive_c/Program Files/Demo" 2>/dev/null || echo "(nothing: the setup was not completed)"
for f in readme.txt app.dat setup.inf Demo.del; do
  [ -f "$drive_c/Program Files/Demo/$f" ] || failures+=("C:\\Program Files\\Demo\\$f was not installed")
done
echo "registry entry written by the setup INF:"
entry=$(timeout 60 wine reg query 'HKCU\Software\Sx Demo' </dev/null 2>/dev/null | tr -d '\r' || true)
printf '%s\n' "$entry"
grep -q 'InstallDir' <<<"$entry" || failures+=("HKCU\\Software\\Sx Demo has no InstallDir value")
echo "shortcut made by the setup INF:"
shortcut=$(find "$drive_c" -path '*Programs/Sx Demo/*' -name '*.lnk' -print)
printf '%s\n' "$shortcut"
[ -n "$shortcut" ] || failures+=("the shortcut Sx Demo\\Read Me.lnk was not made")
if ! $interactive; then
  echo "C:\\demo-setup.log:"
  tr -d '\r' <"$drive_c/demo-setup.log"
  echo
fi

# The other half of the lifecycle: the uninstaller that the package shipped, started with the
# command that the registration holds, and then what is left of the product (nothing).
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Demo'
echo "registration in the system's list of installed programs:"
registration=$(timeout 60 wine reg query "$key" </dev/null 2>/dev/null | tr -d '\r' || true)
printf '%s\n' "$registration"
grep -q 'UninstallString' <<<"$registration" || failures+=("$key has no UninstallString")
uninstaller='C:\windows\system32\qvUninst.exe' data='C:\Program Files\Demo\Demo.del'
set +e
if $interactive; then
  echo "the uninstaller's windows are on your display: answer them there"
  timeout --kill-after=10 1800 wine "$uninstaller" "$data" </dev/null
else
  : >"$drive_c/qvUninst.log"
  scripts/wine-run.sh "$uninstaller" /silent "$data"
fi
uninstall_code=$?
set -e
echo "qvUninst.exe exited with $uninstall_code"
[ "$uninstall_code" = 0 ] || failures+=("the uninstaller exited with $uninstall_code, not 0")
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
if [ "$left" = 0 ]; then
  echo "  nothing: files, folders, shortcut, registry key and registration are gone"
else
  failures+=("the uninstall left parts of the product (listed above)")
fi
if [ ${#failures[@]} -gt 0 ]; then
  printf 'demo: %s\n' "${failures[@]}" >&2
  echo "demo: FAILED" >&2
  exit 1
fi
echo "demo: installed, shown and uninstalled"
