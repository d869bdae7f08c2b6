#!/usr/bin/env python3
"""Setup programs that sxpack built and someone changed afterwards, byte by byte, under Wine:
each must end with exit 8, say in the log what is wrong, and write nothing. With its image
checksum the whole file is checked in one read; for each damage that the checksum would find
first, a second variant without a checksum (as tools that write none leave it) shows the check
behind it."""
import json
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (ABORTED, COMPLETED, SOLID, SXPACK, Package, c_path, clean, log_entries, prepare_log,  # noqa: E402
                     read, run_wine, without_checksum)

TARGET = "C:\\sxe2e\\damaged-pkg"
MANIFEST = r"""
[package]
silent = true
[[folders]]
path = 'C:\sxe2e\damaged-pkg'
[[files]]
source = "big.bin"
folder = 0
[[files]]
source = "plain.txt"
compress = false
folder = 0
[[files]]
source = "ab.txt"
name = 'xx\ab.txt'
folder = 0
[[files]]
source = "ABC.t"
folder = 0
"""
BIG = bytes(range(256)) * 400


class DamagedSetupPrograms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        pkg = Package("damaged", "setup")
        for name, data in (("big.bin", BIG), ("plain.txt", b"stored as it is\r\n" * 40), ("ab.txt", b"ab"),
                           ("ABC.t", b"t")):
            pkg.payload(name, data)
        cls.exe = pkg.build(MANIFEST)
        cls.image = read(cls.exe)
        info = json.loads(subprocess.run([SXPACK, "info", "--json", cls.exe], capture_output=True, check=True).stdout)
        cls.entries = {e["name"]: e for e in info["files"]}
        # The package's header: its first entry's name, with its length, 6 bytes after its start.
        cls.header = cls.image.find(b"\x07\x00big.bin") - 6
        assert cls.header > 0

    def entry_field(self, name, field):
        """Where a field of an entry lies in the image: each entry is its name (with a 16-bit
        length), then the compressed flag and four 32-bit sizes."""
        at = self.header + 6
        for entry in ("big.bin", "plain.txt", "xx\\ab.txt", "ABC.t"):
            length = struct.unpack_from("<H", self.image, at)[0]
            fields = at + 2 + length
            if entry == name:
                return {"name": at + 2, "compressed": fields, "original": fields + 1, "stored": fields + 9}[field]
            at = fields + 17
        raise KeyError(name)

    def data_of(self, name):
        return self.header + self.entries[name]["data_offset"]

    def run_damaged(self, image, reason):
        clean(TARGET)
        exe = os.path.join(os.path.dirname(self.exe), "damaged.exe")
        with open(exe, "wb") as f:
            f.write(image)
        log = prepare_log("damaged.exe")
        self.assertEqual(run_wine([exe], timeout=60), 8, reason)
        entries = log_entries(log)
        self.assertTrue(any(reason in e for e in entries), (reason, entries))
        self.assertEqual(entries[-1], ABORTED, reason)
        target = c_path(TARGET)
        written = [os.path.join(d, f) for d, _, files in os.walk(target) for f in files]
        self.assertEqual(written, [], reason)

    def test_each_damage_ends_the_run_with_its_reason_and_nothing_written(self):
        def patched(*edits, checksum=True):
            image = bytearray(self.image)
            for at, data in edits:
                image[at:at + len(data)] = data
            return bytes(image if checksum else without_checksum(image))

        plain = self.data_of("plain.txt") + 5
        cases = [  # the changed image, a part of the reason that the log must give
            (patched((plain, b"X")), "its image checksum is"),
            (patched((plain, b"X"), checksum=False), "its stored bytes give the CRC-32"),
            # zlib bytes taken for the file's own
            (patched((self.entry_field("big.bin", "compressed"), b"\x00"), checksum=False), "its sizes disagree"),
            # an entry that claims 10 bytes and inflates to 102,400 (in a solid block: the block
            # then holds more than its files)
            (patched((self.entry_field("big.bin", "original"), struct.pack("<i", 10)), checksum=False),
             "its solid block decodes to more bytes than its files hold" if SOLID
             else "it decodes to more than the 10 bytes that its entry records"),
            (patched((self.entry_field("plain.txt", "stored"), struct.pack("<i", 0x7FFF0000)), checksum=False),
             "its stored bytes run past the end of the package"),
            (patched((self.entry_field("ABC.t", "name"), b"CON"), checksum=False), "the name of a Windows device"),
            (patched((self.entry_field("xx\\ab.txt", "name"), b".."), checksum=False), "climbs out of its folder"),
            (patched((self.entry_field("plain.txt", "name") + 5, b":"), checksum=False), "holds a colon"),
            # A check block of 200 bytes, in a package that asks for no window: none is shown.
            (patched((self.header + 2, struct.pack("<h", 200)), checksum=False),
             "the password check block's length is wrong: it is outside 0 to 128"),
            (patched((self.header + 2, struct.pack("<h", 0x7FFF)), checksum=False), "Invalid file format."),
        ]
        for image, reason in cases:
            with self.subTest(reason=reason):
                self.run_damaged(image, reason)

    def test_a_damaged_entry_leaves_the_file_it_was_to_replace_as_it_was(self):
        # An entry found damaged only as it is decoded (it inflates past its recorded size), over
        # an installed file: the new bytes go to a name of their own, which goes with them.
        image = bytearray(self.image)
        at = self.entry_field("big.bin", "original")
        image[at:at + 4] = struct.pack("<i", 10)
        clean(TARGET)
        os.makedirs(c_path(TARGET))
        with open(c_path(TARGET + "\\big.bin"), "wb") as f:
            f.write(b"version 1")
        exe = os.path.join(os.path.dirname(self.exe), "damaged-over.exe")
        with open(exe, "wb") as f:
            f.write(without_checksum(image))
        prepare_log("damaged-over.exe")
        self.assertEqual(run_wine([exe], timeout=60), 8)
        self.assertEqual(read(c_path(TARGET + "\\big.bin")), b"version 1")
        self.assertEqual(os.listdir(c_path(TARGET)), ["big.bin"])

    def test_files_that_the_volume_has_no_room_for_stop_the_run_before_the_first(self):
        # A thousand entries that each say 2 GiB: more than any test machine's disk holds.
        pkg = Package(self, "setup")
        manifest = "[package]\nsilent = true\n[[folders]]\npath = 'C:\\sxe2e\\no-room'\n"
        for i in range(1000):
            pkg.payload("f%03d.txt" % i, b"x")
            manifest += '[[files]]\nsource = "f%03d.txt"\nfolder = 0\n' % i
        image = bytearray(read(pkg.build(manifest)))
        at = image.find(b"\x08\x00f000.txt")
        for i in range(1000):
            length = struct.unpack_from("<H", image, at)[0]
            fields = at + 2 + length
            image[fields + 1:fields + 5] = struct.pack("<i", 0x7FFFFFFF)  # the entry's original size
            at = fields + 17
        clean("C:\\sxe2e\\no-room")
        exe = os.path.join(pkg.dir, "no-room.exe")
        with open(exe, "wb") as f:
            f.write(without_checksum(image))
        log = prepare_log("no-room.exe")
        self.assertEqual(run_wine([exe], timeout=120), 8)
        text = "".join(log_entries(log))
        self.assertRegex(text, r"C:\\ has [0-9.]+ MB free, but the files of this setup need 2048000\.0 MB there")
        self.assertIn("No file was written.", text)
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\no-room")))

    def test_the_built_program_itself_installs(self):
        clean(TARGET)
        log = prepare_log("setup.exe")
        self.assertEqual(run_wine([self.exe]), 0)
        self.assertEqual(log_entries(log), [COMPLETED])
        self.assertEqual(read(c_path(TARGET + "\\big.bin")), BIG)
        clean(TARGET)

    def test_a_file_count_below_zero_is_an_empty_table(self):
        pkg = Package("damaged-empty", "setup")
        exe = pkg.build("[package]\nsilent = true\nsetup_name = \"Empty Setup\"\n")
        image = bytearray(read(exe))
        # The option bytes, no check block, no files, then no temporary folder and no setup INF.
        header = b"\x00\x28\x00\x00\x00\x00\xff\xff\xff\xff"
        at = image.find(header)
        self.assertGreater(at, 0)
        self.assertEqual(image.find(header, at + 1), -1, "the header is found once")
        image[at + 4:at + 6] = b"\xff\xff"
        with open(exe, "wb") as f:
            f.write(without_checksum(image))
        log = prepare_log("setup.exe")
        self.assertEqual(run_wine([exe], timeout=60), 0)
        self.assertEqual(log_entries(log), [COMPLETED])


if __name__ == "__main__":
    unittest.main(verbosity=2)
