#!/usr/bin/env bash
# Starts or stops the test environment for Win32 programs: an Xvfb display, the project's
# own Wine prefix under build/, and a persistent wineserver with Wine's services already up.
#   scripts/wine-env.sh start   # idempotent; prints nothing on success
#   scripts/wine-env.sh stop
#   scripts/wine-env.sh env     # prints the variables (for: eval "$(scripts/wine-env.sh env)")
#   scripts/wine-env.sh template  # makes (once) and prints a booted prefix to copy
# With SX_WINEARCH=win64 each of them works on a 64-bit prefix of its own.
# Every wait is bounded, so a broken Wine never hangs a test run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# SX_WINEARCH=win64: a 64-bit Windows (where the 32-bit programs run as on WOW64), with a state
# of its own; the default is a 32-bit one.
export WINEARCH="${SX_WINEARCH:-win32}"
case "$WINEARCH" in
  win32) state="$root/build/wine" ;;
  win64) state="$root/build/wine64" ;;
  *) echo "wine-env: SX_WINEARCH is win32 or win64, not $WINEARCH" >&2; exit 2 ;;
esac
export WINEPREFIX="${SX_WINEPREFIX:-$state/prefix}"
export WINEDEBUG=-all
# Keep Wine from asking to install Mono or Gecko: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
display_file="$state/display"
# One record per prefix: tests run programs in copies of the prefix too.
server_pid_file="$state/wineserver-$(printf '%s' "$WINEPREFIX" | md5sum | cut -c1-8).pid"

start_xvfb() {
  if [ -f "$display_file" ] && [ -f "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
    return
  fi
  local n
  for n in $(seq 91 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$state/xvfb.log" 2>&1 </dev/null 9>&- &
    echo $! >"$state/xvfb.pid"
    local i
    for i in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && { echo ":$n" >"$display_file"; return; }
      kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null || break
      sleep 0.1
    done
    kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
  done
  echo "wine-env: cannot start Xvfb (see $state/xvfb.log)" >&2
  exit 1
}

# Programs of the prefix run inside one virtual desktop of the screen's size: Wine then draws
# the windows' frames and captions itself (there is no window manager on the display, and
# without one every window that closes costs a two-second wait for it).
use_virtual_desktop() {
  grep -qF '[Software\\Wine\\Explorer\\Desktops]' "$1/user.reg" 2>/dev/null && return
  WINEPREFIX="$1" timeout --kill-after=5 30 wineserver -k >/dev/null 2>&1 9>&- || true
  WINEPREFIX="$1" timeout --kill-after=5 60 wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f \
    </dev/null >/dev/null 2>&1 9>&-
  WINEPREFIX="$1" timeout --kill-after=5 60 wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default \
    /d 1024x768 /f </dev/null >/dev/null 2>&1 9>&-
  WINEPREFIX="$1" timeout --kill-after=5 30 wineserver -k >/dev/null 2>&1 9>&- || true
  WINEPREFIX="$1" timeout --kill-after=5 30 wineserver -w >/dev/null 2>&1 9>&- || true
}

# Wine's own fonts (Tahoma for the shell dialog font, Marlett for the caption buttons) from
# Debian's fonts-wine, where this Wine finds them: in the prefix's fonts folder. Without them
# dialogs fall back to another face and caption buttons show letters.
add_wine_fonts() {
  local fonts="$1/drive_c/windows/Fonts"
  [ -d /usr/share/wine/fonts ] && [ -d "$fonts" ] || return 0
  [ -f "$fonts/marlett.ttf" ] || cp -n /usr/share/wine/fonts/* "$fonts/" 2>/dev/null || true
}

start() {
  mkdir -p "$state"
  start_xvfb
  export DISPLAY=$(cat "$display_file")
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout --kill-after=10 180 wineboot -i </dev/null >"$state/wineboot.log" 2>&1 9>&- || {
      echo "wine-env: wineboot -i failed (see $state/wineboot.log)" >&2; exit 1; }
  fi
  add_wine_fonts "$WINEPREFIX"
  if ! grep -qF '[Software\\Wine\\Explorer\\Desktops]' "$WINEPREFIX/user.reg" 2>/dev/null; then
    use_virtual_desktop "$WINEPREFIX"
    rm -f "$server_pid_file"
  fi
  server_alive && return
  # A persistent server plus the services started once: later programs start in a fraction
  # of a second, and no service inherits a test runner's pipes.
  # The lock's descriptor is closed for them: the server and the services outlive this script.
  (timeout --kill-after=5 60 wineserver -p; timeout --kill-after=5 120 wine cmd /c exit) \
    </dev/null >/dev/null 2>&1 9>&- || { echo "wine-env: wineserver did not start" >&2; exit 1; }
  local pid
  for pid in $(pgrep "^wineserver" || true); do
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid" >"$server_pid_file"
    fi
  done
}

# True when the persistent server of this prefix is still running.
server_alive() {
  [ -f "$server_pid_file" ] || return 1
  local pid; pid=$(cat "$server_pid_file")
  kill -0 "$pid" 2>/dev/null &&
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"
}

stop() {
  timeout --kill-after=5 30 wineserver -k >/dev/null 2>&1 || true
  rm -f "$server_pid_file"
  if [ -f "$state/xvfb.pid" ]; then
    kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
    rm -f "$state/xvfb.pid" "$display_file"
  fi
}

# A booted prefix that no program ever runs in, to copy for tests that change the machine.
template() {
  mkdir -p "$state"
  local template="$state/template"
  if [ ! -f "$template/system.reg" ]; then
    rm -rf "$template"
    WINEPREFIX="$template" timeout --kill-after=10 180 wineboot -i </dev/null >"$state/template.log" 2>&1 9>&- || {
      echo "wine-env: wineboot -i of the template failed (see $state/template.log)" >&2; exit 1; }
    WINEPREFIX="$template" timeout --kill-after=5 30 wineserver -w >/dev/null 2>&1 9>&- || true
  fi
  add_wine_fonts "$template"
  use_virtual_desktop "$template"
  echo "$template"
}

case "${1:-}" in
  start)
    # Several test programs may ask at once: one of them starts what is missing.
    mkdir -p "$state"
    exec 9>"$state/start.lock"
    timeout 200 flock 9 || { echo "wine-env: the environment lock was not released" >&2; exit 1; }
    start
    ;;
  template)
    mkdir -p "$state"
    exec 9>"$state/template.lock"
    timeout 300 flock 9 || { echo "wine-env: the template lock was not released" >&2; exit 1; }
    template
    ;;
  stop) stop ;;
  env)
    echo "export WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all WINEARCH=$WINEARCH WINEDLLOVERRIDES='$WINEDLLOVERRIDES'"
    if [ -f "$display_file" ]; then echo "export DISPLAY='$(cat "$display_file")'"; fi
    ;;
  *) echo "usage: $0 start|stop|env|template" >&2; exit 2 ;;
esac
