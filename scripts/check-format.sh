#!/usr/bin/env bash
# Fails, naming the files, when a C++ source of the tree is not as .clang-format writes it.
#   scripts/check-format.sh          # check
#   scripts/check-format.sh --fix    # rewrite them in place
# The version is pinned: another clang-format would lay some lines out otherwise.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
format=clang-format-14
command -v "$format" >/dev/null || { echo "check-format: $format is missing (scripts/bootstrap.sh installs it)" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  "$format" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: not formatted (run scripts/check-format.sh --fix):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
