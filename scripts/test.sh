#!/usr/bin/env bash
# Sets up the machine, builds both targets and runs every test suite; non-zero on any failure.
#   scripts/test.sh            # everything
#   SX_SKIP_BOOTSTRAP=1 ...    # when the packages are known to be there
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

[ -n "${SX_SKIP_BOOTSTRAP:-}" ] || scripts/bootstrap.sh

start=$(date +%s)
cmake --preset host >/dev/null
cmake --build --preset host
ctest --preset host

cmake --preset win32 >/dev/null
cmake --build --preset win32
# One warm Wine environment for the whole Win32 suite, stopped however the run ends.
trap 'scripts/wine-env.sh stop' EXIT
scripts/wine-env.sh start
ctest --preset win32

echo "test.sh: all suites passed in $(( $(date +%s) - start )) s"
