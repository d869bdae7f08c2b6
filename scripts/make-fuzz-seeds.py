#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (fuzz/corpus/*): small, valid inputs that the
fuzzer mutates. Run from the project root; the PE seed needs the host build's sxpack."""
import lzma
import os
import struct
import subprocess
import zlib


def pstr(text: bytes) -> bytes:
    return struct.pack("<H", len(text)) + text


def package(files, options2=0x08, product=None):
    """SX_STORAGE of a setup package: header, setup part, message table, file data. Product:
    (version, publisher), announced by option bit 0x10 at the end of the setup part."""
    if product:
        options2 |= 0x10
    out = struct.pack("<BBhh", 0, options2, 0, len(files))
    data = b""
    for name, payload, compressed in files:
        stored = zlib.compress(payload, 9) if compressed else payload
        out += pstr(name) + struct.pack("<BIIIi", 1 if compressed else 0, len(payload), 0, len(stored), 0)
        data += stored
    out += struct.pack("<hh", 0, -1) + pstr(b"") * 3
    out += struct.pack("<i", 1) + pstr(b"<TempDir>") + struct.pack("<i", 0) + struct.pack("<I", 0)
    out += pstr(b"") * 4 + struct.pack("<HH", 0, 0)
    out += struct.pack("<Bd", 1, 40034.5) + struct.pack("<B", 0) + struct.pack("<BBiB", 1, 0, -1, 1)
    if product:
        out += pstr(product[0]) + pstr(product[1])
    messages = [b"Demo Setup", b"Demo"] + [b""] * 2 + [b"Extracting Files. Please Wait ..."] + [b"x"] * 17
    out += pstr(b"".join(m + b"\r\n" for m in messages))
    return out + data


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    text = b"Demo product\r\n" * 40
    write("fuzz/corpus/header/two-files", package([(b"readme.txt", text, True), (b"app.dat", b"raw bytes", False)]))
    write("fuzz/corpus/header/no-files", package([]))
    write("fuzz/corpus/header/product-info", package([(b"app.dat", b"raw bytes", False)], product=(b"2.0", b"Makers")))
    write("fuzz/corpus/decode/zlib", b"\x01\x00\x00" + zlib.compress(text, 6))
    write("fuzz/corpus/decode/stored", b"\x00\x00\x00" + text[:100])
    write("fuzz/corpus/decode/encrypted", b"\x03\x20\x00" + bytes(range(32)))
    # A solid block of one file: LZMA properties (lc 3, lp 0, pb 2; a 64 KiB dictionary), then
    # the raw stream with its end mark.
    raw = lzma.compress(text, format=lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}])
    write("fuzz/corpus/decode/lzma", b"\x04\x00\x00" + bytes([0x5D]) + struct.pack("<I", 1 << 16) + raw)
    sxpack = "build/host/sxpack"
    # The demo registers an uninstaller, which its package carries: any file stands in for it.
    write("build/fuzz-seed-uninstaller.exe", b"MZ stand-in for the uninstaller")
    subprocess.run([sxpack, "-q", "build", "examples/demo/manifest.toml", "--module-only",
                    "--uninstaller", "build/fuzz-seed-uninstaller.exe",
                    "-o", "fuzz/corpus/pe/demo-module.dll"], check=True)


if __name__ == "__main__":
    main()
