#!/usr/bin/env python3
"""What a package author ships, read back with the standard tools: the setup program's icon
(icoutils), its version resource (python3-pefile) and the execution level of its embedded
manifest; a setup program without elevation run by an ordinary user; a signed setup program
(osslsigncode, with a certificate made here) that verifies, installs and reads back."""
import json
import os
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from test_access_rights import USER, OrdinaryUserPrefix  # noqa: E402
from test_silent_install import DRIVE_C, ROOT, SXPACK, Package, clean, read, run_wine  # noqa: E402

# Debian's python3-pefile belongs to Debian's interpreter, which need not be the one running.
DEBIAN_PYTHON = "/usr/bin/python3"


def bitmap(size, bgra):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + bytes(bgra) * size * size + b"\0" * ((size + 31) // 32 * 4) * size


def png(size, rgba):
    raw = b"".join(b"\0" + bytes(rgba) * size for _ in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def icon_file():
    """A vendor's icon in the sizes the shell shows: 16 and 32 as bitmaps, 48 and 256 as PNG."""
    images = [(16, bitmap(16, (200, 40, 40, 255))), (32, bitmap(32, (200, 40, 40, 255))),
              (48, png(48, (40, 40, 200, 255))), (256, png(256, (40, 40, 200, 255)))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images), images


def version_resource(exe):
    """The version resource as pefile reads it: the fixed numbers and the strings."""
    script = ("import json, pefile, sys\n"
              "pe = pefile.PE(sys.argv[1])\n"
              "f = pe.VS_FIXEDFILEINFO[0]\n"
              "strings = {}\n"
              "for info in pe.FileInfo[0]:\n"
              "    if info.Key == b'StringFileInfo':\n"
              "        for table in info.StringTable:\n"
              "            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})\n"
              "print(json.dumps({'file': [f.FileVersionMS >> 16, f.FileVersionMS & 0xFFFF, f.FileVersionLS >> 16,"
              " f.FileVersionLS & 0xFFFF], 'product': [f.ProductVersionMS >> 16, f.ProductVersionMS & 0xFFFF,"
              " f.ProductVersionLS >> 16, f.ProductVersionLS & 0xFFFF], 'strings': strings,"
              " 'checksum_ok': pe.verify_checksum()}))\n")
    out = subprocess.run([DEBIAN_PYTHON, "-c", script, exe], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def embedded_manifest(exe):
    return subprocess.run(["wrestool", "-x", "--raw", "--type=24", "--name=1", exe], capture_output=True, check=True).stdout.decode()


def sxpack(*args):
    return subprocess.run([SXPACK] + list(args), capture_output=True, text=True)


class Identity(unittest.TestCase):
    def test_icon_version_and_execution_level_read_back_with_the_standard_tools(self):
        clean("C:\\sxe2e\\identity")
        pkg = Package(self, "identity-setup")
        ico, images = icon_file()
        pkg.payload("app.ico", ico)
        pkg.payload("a.txt", b"identity")
        exe = pkg.build('[package]\nsilent = true\nsetup_name = "Vendor App Setup"\nproduct_name = "Vendor App"\n'
                        'version = "3.2.1-beta"\npublisher = "Vendor GmbH"\ndescription = "Installs Vendor App"\n'
                        'copyright = "\u00a9 2026 Vendor GmbH"\nicon = "app.ico"\n[setup]\nrequire_admin = false\n'
                        '[[folders]]\npath = "C:\\\\sxe2e\\\\identity"\n[[files]]\nsource = "a.txt"\nfolder = 0\n')

        # The program's icon is the first icon group; wrestool gives it back as an .ico file.
        listing = subprocess.run(["wrestool", "-l", exe], capture_output=True, text=True, check=True).stdout
        groups = [line for line in listing.splitlines() if "type=group_icon" in line]
        self.assertIn("--name='MAINICON'", groups[0])
        extracted = os.path.join(pkg.dir, "extracted.ico")
        subprocess.run(["wrestool", "-x", "--type=14", "--name=MAINICON", "-o", extracted, exe], check=True)
        sizes = subprocess.run(["icotool", "-l", extracted], capture_output=True, text=True, check=True).stdout
        self.assertEqual([int(line.split("--width=")[1].split()[0]) for line in sizes.splitlines()], [16, 32, 48, 256])
        back = read(extracted)
        for _, data in images:
            self.assertIn(data, back)

        version = version_resource(exe)
        self.assertEqual(version["file"], [3, 2, 1, 0])
        self.assertEqual(version["product"], [3, 2, 1, 0])
        self.assertEqual(version["strings"], {
            "CompanyName": "Vendor GmbH", "FileDescription": "Installs Vendor App", "FileVersion": "3.2.1-beta",
            "LegalCopyright": "\u00a9 2026 Vendor GmbH", "ProductName": "Vendor App", "ProductVersion": "3.2.1-beta"})
        self.assertTrue(version["checksum_ok"])

        manifest = embedded_manifest(exe)
        self.assertIn('level="asInvoker"', manifest)
        self.assertNotIn("requireAdministrator", manifest)
        self.assertIn("PerMonitorV2", manifest)  # the rest of the stub's manifest is kept
        self.assertIn("8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a", manifest)

        self.assertEqual(run_wine([exe]), 0)
        self.assertEqual(read(os.path.join(DRIVE_C, "sxe2e", "identity", "a.txt")), b"identity")

    def test_without_identity_keys_the_resource_names_the_setup_and_the_product(self):
        pkg = Package(self, "plain-setup")
        pkg.payload("a.txt", b"a")
        exe = pkg.build('[package]\nsetup_name = "Plain Setup"\nproduct_name = "Plain"\n[target]\nask_folder = true\n'
                        '[[files]]\nsource = "a.txt"\n')
        self.assertEqual(version_resource(exe)["strings"], {"FileDescription": "Plain Setup", "ProductName": "Plain"})
        # An old manifest keeps the stub's level.
        self.assertIn('level="requireAdministrator"', embedded_manifest(exe))

    def test_signed_setup_program_verifies_installs_and_reads_back(self):
        clean("C:\\sxe2e\\signed")
        pkg = Package(self, "unsigned-setup")
        pkg.payload("stored.bin", bytes(range(256)) * 64)
        exe = pkg.build('[package]\nsilent = true\n[[folders]]\npath = "C:\\\\sxe2e\\\\signed"\n'
                        '[[files]]\nsource = "stored.bin"\nfolder = 0\ncompress = false\n')
        key, cert = os.path.join(pkg.dir, "key.pem"), os.path.join(pkg.dir, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=sx e2e code signing", "-addext", "extendedKeyUsage=codeSigning"],
                       check=True, capture_output=True)
        signed = os.path.join(pkg.dir, "signed-setup.exe")
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Signed Setup", "-in", exe,
                        "-out", signed], check=True, capture_output=True)
        verified = subprocess.run(["osslsigncode", "verify", "-in", signed, "-CAfile", cert], capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Signature verification: ok", verified.stdout)

        listed = sxpack("list", signed)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("stored.bin", listed.stdout)
        checked = sxpack("verify", signed)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn("image checksum right", checked.stdout)

        self.assertEqual(run_wine([signed]), 0)
        self.assertEqual(read(os.path.join(DRIVE_C, "sxe2e", "signed", "stored.bin")), bytes(range(256)) * 64)

        # A changed byte of a stored file: the signature and the checksum both tell.
        image = bytearray(read(signed))
        image[image.find(bytes(range(256))) + 1000] ^= 1
        damaged = os.path.join(pkg.dir, "damaged-setup.exe")
        with open(damaged, "wb") as f:
            f.write(image)
        self.assertNotEqual(subprocess.run(["osslsigncode", "verify", "-in", damaged, "-CAfile", cert],
                                           capture_output=True).returncode, 0)
        checked = sxpack("verify", damaged)
        self.assertEqual(checked.returncode, 1)
        self.assertIn("image checksum", checked.stderr)


@unittest.skipUnless(os.geteuid() == 0, "needs root to create the ordinary user")
class OrdinaryUser(OrdinaryUserPrefix):
    """An ordinary Linux user in a prefix of its own whose Windows folder it cannot write, as in
    test_access_rights.py: a setup program that asks for no elevation installs what it may."""

    NAME = "identity"

    def test_setup_without_elevation_runs_for_an_ordinary_user(self):
        pkg = Package(self, "user-setup")
        pkg.payload("a.txt", b"for the user")
        exe = pkg.build('[package]\nsilent = true\n[setup]\nrequire_admin = false\n'
                        '[[folders]]\npath = "<AppDataCU>\\\\Sx User App"\n[[files]]\nsource = "a.txt"\nfolder = 0\n')
        self.assertIn('level="asInvoker"', embedded_manifest(exe))
        setup = os.path.join(self.base, "user-setup.exe")
        shutil.copy(exe, setup)
        log = os.path.join(self.prefix, "drive_c", "user-setup.log")
        open(log, "wb").close()
        self.lock_windows_folder()
        result = subprocess.run(self.as_user(["wine", setup]), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=240)
        self.assertEqual(result.returncode, 0, read(log).decode("latin-1"))
        installed = subprocess.run(["find", os.path.join(self.prefix, "drive_c", "users"), "-path", "*Sx User App/a.txt"],
                                   capture_output=True, text=True).stdout.splitlines()
        self.assertEqual(len(installed), 1, installed)
        self.assertEqual(read(installed[0]), b"for the user")


if __name__ == "__main__":
    unittest.main(verbosity=2)
