#!/usr/bin/env bash
# The system functions of the code-page (-A) family that the Windows programs import, directly
# or delay-loaded, and how many there are. None should take a path or a text the user sees:
# what is left names resources, modules and objects by constant ASCII names, or belongs to the
# C runtime's start-up.
#   bench/imports.sh [BUILD_DIR]      (default build/win32)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/win32}
for program in sxstub.exe sxuninst.exe; do
  file="$build/$program"
  [ -e "$file" ] || { echo "imports: $file is missing: build the win32 preset first" >&2; exit 1; }
  # Names of the import tables (objdump) and of the delay-load tables (their name strings).
  names=$( { i686-w64-mingw32-objdump -p "$file" | awk '/^\s+[0-9a-f]+\s+[0-9]+\s+[A-Za-z_0-9]+$/ {print $3}';
             strings -n 6 "$file"; } | grep -E '^[A-Z][A-Za-z0-9]+A$' | sort -u)
  wide=$( { i686-w64-mingw32-objdump -p "$file" | awk '/^\s+[0-9a-f]+\s+[0-9]+\s+[A-Za-z_0-9]+$/ {print $3}';
            strings -n 6 "$file"; } | grep -cE '^[A-Z][A-Za-z0-9]+W$' || true)
  echo "$program: $(printf '%s\n' "$names" | grep -c . || true) code-page (-A) functions, $wide wide (-W) ones"
  printf '  %s\n' $names
done
