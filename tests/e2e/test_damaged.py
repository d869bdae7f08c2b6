#!/usr/bin/env python3
"""Setup programs that sxpack built and someone changed afterwards, byte by byte, under Wine:
each must end with exit 8, say in the log what is wrong, and write nothing. The image checksum
finds most changes in one read, but not pieces that changed places (its sum stays), so every
entry's stored bytes are checked against their CRC-32 and the head (header, file table, setup
part, message table) against its own, with the checksum right and without one. For each damage
that an earlier check finds first, a variant that passes it (the head resealed, no checksum)
shows the check behind it."""
import json
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (SharedPrefixTest, ABORTED, COMPLETED, SOLID, Package, c_path, clean, head_span, log_entries,  # noqa: E402
                     prepare_log, read, resealed, run_wine, with_checksum, without_checksum)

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
[[files]]
source = "noise.bin"
compress = false
folder = 0
"""
BIG = bytes(range(256)) * 400
# Stored as it is: room for pieces of 4 KB that change places inside its bytes.
NOISE = bytes((i * 7919 + (i >> 8) * 31) & 0xFF for i in range(5 << 12))
# The checksum: kept as built (stale after a change), brought up to date, or zero (none written).
KEPT, RIGHT, NONE = "kept", "right", "none"
HEAD = "its header, file table or message table changed after it was built"
CRC = "its stored bytes give the CRC-32"


class DamagedSetupPrograms(SharedPrefixTest):
    @classmethod
    def setUpClass(cls):
        def build(name, manifest):
            pkg = Package(name, "setup")
            for file, data in (("big.bin", BIG), ("plain.txt", b"stored as it is\r\n" * 40), ("ab.txt", b"ab"),
                               ("ABC.t", b"t"), ("noise.bin", NOISE)):
                pkg.payload(file, data)
            exe = pkg.build(manifest)
            return exe, read(exe), head_span(exe)

        cls.exe, cls.image, cls.span = build("damaged", MANIFEST)
        cls.entries = cls.span[2]
        # Its bytes are enciphered: checked as they are stored, before any password is asked for.
        cls.encrypted = build("damaged-encrypted", MANIFEST.replace("silent = true", 'silent = true\npassword = "pw"'))
        # The package's header: its first entry's name, with its length, 6 bytes after its start.
        cls.header = cls.image.find(b"\x07\x00big.bin") - 6
        assert cls.header == cls.span[0]

    def entry_field(self, name, field):
        """Where a field of an entry lies in the image: each entry is its name (with a 16-bit
        length), then the compressed flag and four 32-bit sizes."""
        at = self.header + 6
        for entry in ("big.bin", "plain.txt", "xx\\ab.txt", "ABC.t", "noise.bin"):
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
        def variant(*edits, swap=None, checksum=KEPT, reseal=False, built=None):
            """Built's image (else the plain package's) with Edits (offset, bytes) made, Swap's
            two pieces (offset, offset, length) changed places, the head resealed if asked."""
            image, span = (built[1], built[2]) if built else (self.image, self.span)
            image = bytearray(image)
            for at, data in edits:
                image[at:at + len(data)] = data
            if swap:
                a, b, n = swap
                image[a:a + n], image[b:b + n] = image[b:b + n], image[a:a + n]
            self.assertNotEqual(bytes(image), (built or (None, self.image))[1], "the variant changes something")
            if reseal:
                resealed(image, span)
            return bytes(image if checksum == KEPT else with_checksum(image) if checksum == RIGHT
                         else without_checksum(image))

        plain = self.data_of("plain.txt") + 5
        # Two whole 4 KB pages of the file inside the stored bytes of noise.bin, and two words of
        # big.bin's stream (in a solid package, its block's): what a download written out of order leaves.
        page = (self.data_of("noise.bin") + 4095) // 4096 * 4096
        pages = (page, page + 8192, 4096)
        big = self.data_of("big.bin")
        word = big + 2 + next(i for i in range(0, 64, 2) if self.image[big + 2 + i:big + 4 + i] != self.image[big:big + 2])
        words = (big, word, 2)
        encrypted_data = self.encrypted[2][0] + self.encrypted[2][2]["noise.bin"]["data_offset"]
        encrypted_page = (encrypted_data + 4095) // 4096 * 4096
        # C:\sxe2e\damaged-pkg made relative (C;\...), and plain.txt renamed XX\AB.txt: a second xx\ab.txt.
        colon = self.image.find(b"C:\\sxe2e\\damaged-pkg", self.header) + 1
        twin = (self.entry_field("plain.txt", "name"), b"XX\\AB.txt")
        self.assertEqual(bytes(with_checksum(bytearray(self.image))), self.image, "the checksum as sxpack writes it")
        cases = [  # the changed image, a part of the reason that the log must give
            (variant((plain, b"X")), "its image checksum is"),
            (variant((plain, b"X"), checksum=NONE), CRC),
            (variant(swap=pages, checksum=RIGHT), "entry 5 of the file table: " + CRC),
            (variant(swap=pages, checksum=NONE), "entry 5 of the file table: " + CRC),
            (variant(swap=words, checksum=RIGHT), "entry 1 of the file table: " + CRC),
            (variant(swap=words, checksum=NONE), "entry 1 of the file table: " + CRC),
            (variant(swap=(encrypted_page, encrypted_page + 4096, 4096), checksum=RIGHT, built=self.encrypted),
             "entry 5 of the file table: " + CRC),
            (variant((colon, b";"), checksum=RIGHT), HEAD),
            (variant((colon, b";"), checksum=NONE), HEAD),
            (variant(twin, checksum=RIGHT), HEAD),
            (variant(twin, checksum=NONE), HEAD),
            (variant(twin, checksum=NONE, reseal=True),
             'entries 2 and 3 of the file table ("XX\\AB.txt", "xx\\ab.txt") install one file'),
            # zlib bytes taken for the file's own
            (variant((self.entry_field("big.bin", "compressed"), b"\x00"), checksum=NONE, reseal=True),
             "its sizes disagree"),
            # an entry that claims 10 bytes and inflates to 102,400 (in a solid block: the block
            # then holds more than its files)
            (variant((self.entry_field("big.bin", "original"), struct.pack("<i", 10)), checksum=NONE, reseal=True),
             "its solid block decodes to more bytes than its files hold" if SOLID
             else "it decodes to more than the 10 bytes that its entry records"),
            (variant((self.entry_field("plain.txt", "stored"), struct.pack("<i", 0x7FFF0000)), checksum=NONE,
                     reseal=True), "its stored bytes run past the end of the package"),
            (variant((self.entry_field("ABC.t", "name"), b"CON"), checksum=NONE, reseal=True),
             "the name of a Windows device"),
            (variant((self.entry_field("xx\\ab.txt", "name"), b".."), checksum=NONE, reseal=True),
             "climbs out of its folder"),
            (variant((self.entry_field("plain.txt", "name") + 5, b":"), checksum=NONE, reseal=True), "holds a colon"),
            # A check block of 200 bytes, in a package that asks for no window: none is shown.
            (variant((self.header + 2, struct.pack("<h", 200)), checksum=NONE),
             "the password check block's length is wrong: it is outside 0 to 128"),
            (variant((self.header + 2, struct.pack("<h", 0x7FFF)), checksum=NONE), "Invalid file format."),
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
            f.write(without_checksum(resealed(image, self.span)))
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
        exe = pkg.build(manifest)
        image, span = bytearray(read(exe)), head_span(exe)
        at = image.find(b"\x08\x00f000.txt")
        for i in range(1000):
            length = struct.unpack_from("<H", image, at)[0]
            fields = at + 2 + length
            image[fields + 1:fields + 5] = struct.pack("<i", 0x7FFFFFFF)  # the entry's original size
            at = fields + 17
        clean("C:\\sxe2e\\no-room")
        exe = os.path.join(pkg.dir, "no-room.exe")
        with open(exe, "wb") as f:
            f.write(without_checksum(resealed(image, span)))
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
        image, span = bytearray(read(exe)), head_span(exe)
        # The option bytes, no check block, no files, then no temporary folder and no setup INF.
        header = b"\x00\x28\x00\x00\x00\x00\xff\xff\xff\xff"
        at = image.find(header)
        self.assertGreater(at, 0)
        self.assertEqual(image.find(header, at + 1), -1, "the header is found once")
        image[at + 4:at + 6] = b"\xff\xff"
        with open(exe, "wb") as f:
            f.write(without_checksum(resealed(image, span)))
        log = prepare_log("setup.exe")
        self.assertEqual(run_wine([exe], timeout=60), 0)
        self.assertEqual(log_entries(log), [COMPLETED])


if __name__ == "__main__":
    unittest.main(verbosity=2)
