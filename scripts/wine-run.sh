#!/usr/bin/env bash
# Runs one Win32 program under the project's Wine environment and returns its exit code.
# ctest uses it as the cross-compiling emulator. The environment is started when it is not up.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/wine-env.sh" start
eval "$("$root/scripts/wine-env.sh" env)"
timeout_s="${SX_WINE_TIMEOUT:-240}"
# Bounded: a program that hangs is killed rather than holding the run.
if [ ! -t 2 ]; then
  exec timeout --kill-after=10 "$timeout_s" wine "$@"
fi
# On a terminal, someone waits for it: a program whose window waits on the hidden display for
# an answer (a setup that is not silent) is told, rather than left to the timeout in silence.
timeout --kill-after=10 "$timeout_s" wine "$@" <&0 &
pid=$!
(
  sleep "${SX_WINE_NOTICE_AFTER:-10}"
  if kill -0 "$pid" 2>/dev/null; then
    echo "wine-run: $1 is still running after ${SX_WINE_NOTICE_AFTER:-10} s: it may be showing a window on the" \
      "hidden display $DISPLAY, where nobody can answer it; it is ended after $timeout_s s." \
      "Run a setup unattended with /S (and /LOG=C:\\setup.log), or look at its window:" \
      "import -display $DISPLAY -window root shot.png" >&2
  fi
) &
watcher=$!
code=0
wait "$pid" || code=$?
kill "$watcher" 2>/dev/null || true
exit "$code"
