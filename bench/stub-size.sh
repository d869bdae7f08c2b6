#!/usr/bin/env bash
# Where the bytes of the release stubs go (of file-by-file and of solid packages), read from their
# link maps: our code and data, our unwind tables, the std:: templates instantiated in our
# objects, the inflater or the LZMA decoder, the C++ runtime, the
# unwinder and libgcc, start-up code, imports (with the delay-load thunks and their helper),
# resources, relocations; less the unwind records that cmake/drop-leaf-fdes.py takes out after the
# link. Exits with 1 when a stub is over its budget of 256 KiB (ctest runs it as stub_budget); with
# SX_STOCK_RUNTIME set (a build without the runtime replacements) it prints the same and exits 77.
#   bench/stub-size.sh [BUILD_DIR]      (default build/win32)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/win32}
over=0
for name in sxstub sxstub_lzma; do
stub="$build/$name.exe"
map="$build/$name.map"
for f in "$stub" "$map"; do
  [ -e "$f" ] || { echo "stub-size: $f is missing: build the win32 preset first" >&2; exit 1; }
done
python3 - "$stub" "$map" <<'PY' || over=1
import collections, os, re, sys
stub, map_path = sys.argv[1], sys.argv[2]
TEMPLATE = re.compile(r"\$_Z(N|NK)?(St|Sa|Sd|9__gnu_cxx)")

def owner(path):
    base = os.path.basename(path)
    if "delay-import/" in path or "delayimp" in base or "delay-f" in base:
        return "imports"
    if "libz.a" in path or "libsxinflate" in path:
        return "inflater (zlib)"
    if "libsxlzmadec" in path:
        return "LZMA decoder"
    if re.search(r"libstdc\+\+|libsupc\+\+", path):
        return "C++ runtime (libstdc++)"
    if re.search(r"libgcc(_eh)?\.a", path):
        return "unwinder and libgcc"
    if path.startswith("/") and not base.endswith(".ltrans.o") and not re.search(r"\.ltrans\d*\.", base):
        return "start-up and C library"
    if base.endswith(".res"):
        return "resources"
    return "our code and data"

sizes = collections.Counter()
section = None
pending = None
entry = re.compile(r"^ (\S+)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$")
for line in open(map_path, errors="replace"):
    if re.match(r"^\.\S+\s+0x", line) or re.match(r"^\.\S+\s*$", line) or line.startswith("/DISCARD/"):
        section = line.split()[0]
        pending = None
        continue
    if section is None or section in (".bss", "/DISCARD/") or section.startswith(".debug") or section.startswith(".stab"):
        continue
    m = entry.match(line)
    if m and (m.group(1) or pending):
        name = m.group(1) or pending
        pending = None
        size, path = int(m.group(2), 16), m.group(3).strip()
        if not size or path.startswith("0x"):
            continue
        if section == ".reloc":
            sizes["relocations"] += size
            continue
        if section == ".idata":
            sizes["imports"] += size
            continue
        who = owner(path)
        if who == "our code and data":
            if TEMPLATE.search(name):
                who = "std:: templates in our objects"
            elif section.startswith(".eh_fram"):
                who = "our unwind tables"
        sizes[who] += size
        continue
    m = re.match(r"^ (\.\S+)\s*$", line)
    pending = m.group(1) if m else None

total = os.path.getsize(stub)
order = ["our code and data", "our unwind tables", "std:: templates in our objects", "inflater (zlib)", "LZMA decoder",
         "C++ runtime (libstdc++)", "unwinder and libgcc", "start-up and C library", "imports", "resources",
         "relocations"]
budget_kib = 256
budget = budget_kib * 1024
print(f"{os.path.basename(stub)}: {total} bytes ({total / 1024:.1f} KiB; budget at most {budget_kib} KiB = {budget} bytes, headroom {budget - total} bytes)")
# The records of functions that no throw passes, and what no throw reads of the others, leave the
# file after the link (their count in file blocks is what cmake/drop-leaf-fdes.py saved); the map
# still holds them.
dropped = 0
if os.path.exists(stub + ".fde"):
    dropped = -int(open(stub + ".fde").read())
    sizes["unwind records no throw reads, dropped"] = dropped
    order.append("unwind records no throw reads, dropped")
for k in order:
    print(f"  {k:<34} {sizes[k]:>7} bytes  {sizes[k] / 1024:6.1f} KiB")
rest = total - sum(sizes.values())
print(f"  {'headers and section alignment':<34} {rest:>7} bytes  {rest / 1024:6.1f} KiB")
if total > budget:
    print(f"stub-size: {os.path.basename(stub)} is {total - budget} bytes over its budget: it may be at most "
          f"{budget} bytes ({budget_kib} KiB), it is {total}", file=sys.stderr)
    sys.exit(1)
PY
done
if [ -n "${SX_STOCK_RUNTIME:-}" ]; then
  # A build on the compiler's own runtime (SX_STOCK_RUNTIME=ON) keeps no budget: the figures are
  # for comparison, and the test is skipped (77) rather than passed or failed.
  echo "stub-size: built on the stock runtime (SX_STOCK_RUNTIME): the budget is not held in this build" >&2
  exit 77
fi
exit "$over"
