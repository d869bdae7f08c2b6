#!/usr/bin/env bash
# Packages that the Win32 tests read back, built by the host's sxpack into the given folder.
#   scripts/make-fixtures.sh SXPACK STUB OUTDIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sxpack=$1 stub=$2 out=$3
if [ ! -x "$sxpack" ]; then
  echo "make-fixtures: $sxpack is missing: build the host preset first" >&2
  exit 1
fi
mkdir -p "$out"
"$sxpack" -q build "$root/examples/demo/manifest.toml" --stub "$stub" -o "$out/demo.exe"
# The same files, encrypted, in a resource-only module.
sed -e 's/^password = ""/password = "demo password"/' \
    -e "s|^source = \"|source = \"$root/examples/demo/|" \
    "$root/examples/demo/manifest.toml" >"$out/demo-encrypted.toml"
"$sxpack" -q build "$out/demo-encrypted.toml" --module-only -o "$out/demo-encrypted.dll"
