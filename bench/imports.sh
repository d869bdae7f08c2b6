#!/usr/bin/env bash
# The system functions of the code-page (-A) family that the Windows programs import, directly
# or delay-loaded, and how many wide (-W) ones. None may take a path or a text the user sees:
# texts are UTF-8 inside and become UTF-16 at each call of the system. The few -A functions
# allowed below name resources, modules and providers by constant ASCII names, or belong to the
# C runtime's start-up; any other fails the run with exit code 1 (ctest runs it as
# ansi_imports).
#   bench/imports.sh [BUILD_DIR]        the stubs and the uninstaller (default build/win32)
#   bench/imports.sh PROGRAM.exe...     these programs
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
programs=()
case "${1:-}" in
  *.exe | *.dll) programs=("$@") ;;
  *) build=${1:-$root/build/win32}; programs=("$build/sxstub.exe" "$build/sxstub_lzma.exe" "$build/sxuninst.exe") ;;
esac
for file in "${programs[@]}"; do
  [ -e "$file" ] || { echo "imports: $file is missing: build the win32 preset first" >&2; exit 1; }
done
# Debian's python3-pefile belongs to Debian's interpreter, which need not be the first python3.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" - "${programs[@]}" <<'PY'
import os, re, struct, sys
import pefile

# Each with what it is called with.
ALLOWED = {
    "CryptAcquireContextA": "no container name, the system's default provider",
    "FindResourceA": "resource names and types that are constants of the program",
    "GetModuleHandleA": "constant names of system DLLs",
    "GetStartupInfoA": "the C runtime's start-up; no text is read from it",
    "LoadLibraryA": "the delay-load helper, with the constant DLL names of its tables",
}
CODE_PAGE = re.compile(r"^[A-Z][A-Za-z0-9]*[a-z0-9]A$")
WIDE = re.compile(r"^[A-Z][A-Za-z0-9]*[a-z0-9]W$")


def names_of_import_table(pe):
    for dll in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        for imp in dll.imports:
            if imp.name:
                yield dll.dll.decode(), imp.name.decode()


def names_of_delay_tables(pe):
    """The delay-load descriptors (grAttrs 1, RVAs) of the toolchain's delay-load libraries,
    which the linker does not enter in the data directory: found by their shape, each one's
    DLL name and name table checked before it counts."""
    image = pe.get_memory_mapped_image()
    size = len(image)

    def text_at(rva):
        end = image.find(b"\0", rva)
        return image[rva:end] if 0 < rva < size and end > rva else b""

    for section in pe.sections:
        start = section.VirtualAddress
        end = min(size, start + section.Misc_VirtualSize)
        for offset in range(start, end - 32, 4):
            attrs, dll_rva, module_rva, iat, names_rva = struct.unpack_from("<5I", image, offset)
            if attrs != 1 or not (0 < module_rva < size and 0 < iat < size and 0 < names_rva < size):
                continue
            dll = text_at(dll_rva)
            if not re.fullmatch(rb"[A-Za-z0-9_.-]+\.dll", dll, re.IGNORECASE):
                continue
            found, cursor = [], names_rva
            while cursor + 4 <= size:
                entry = struct.unpack_from("<I", image, cursor)[0]
                if entry == 0:
                    break
                if not entry & 0x80000000:
                    name = text_at(entry + 2) if entry + 2 < size else b""
                    if not re.fullmatch(rb"[A-Za-z_][A-Za-z0-9_@]*", name):
                        found = None
                        break
                    found.append(name.decode())
                cursor += 4
            if found:
                for name in found:
                    yield dll.decode(), name


failed = False
for path in sys.argv[1:]:
    pe = pefile.PE(path)
    imports = sorted(set(names_of_import_table(pe)) | set(names_of_delay_tables(pe)))
    ansi = [(dll, name) for dll, name in imports if CODE_PAGE.match(name)]
    wide = [name for _, name in imports if WIDE.match(name)]
    program = os.path.basename(path)
    print(f"{program}: {len(ansi)} code-page (-A) functions, {len(wide)} wide (-W) ones")
    for dll, name in ansi:
        why = ALLOWED.get(name)
        print(f"  {name} ({dll}): {why}" if why else f"  {name} ({dll}): NOT ALLOWED")
        if not why:
            failed = True
            print(f"imports: {program} imports {name} from {dll}: call the wide (-W) function with the text "
                  f"as UTF-16 (TWide, TWidePath); allowed -A functions: {', '.join(sorted(ALLOWED))}",
                  file=sys.stderr)
sys.exit(1 if failed else 0)
PY
