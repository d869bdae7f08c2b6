#!/usr/bin/env bash
# Runs one Win32 program under the project's Wine environment and returns its exit code.
# ctest uses it as the cross-compiling emulator. The environment is started when it is not up.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/wine-env.sh" start
eval "$("$root/scripts/wine-env.sh" env)"
# Bounded: a program that hangs is killed rather than holding the run.
exec timeout --kill-after=10 "${SX_WINE_TIMEOUT:-240}" wine "$@"
