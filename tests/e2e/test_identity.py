#!/usr/bin/env python3
"""What a package author ships, read back with the standard tools: the setup program's icon
(icoutils), its version resource (python3-pefile) and the execution level of its embedded
manifest; a setup program without elevation run by an ordinary user; a signed setup program
(osslsigncode, with a certificate made here) that verifies, installs and reads back."""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from harness import (ORDINARY_USER, PROGRAM_FILES, STUB, SXPACK, UNINSTALL_KEY, OrdinaryUserPrefix, Package,  # noqa: E402
                     SharedPrefixTest, c_path, clean, program, quiet_uninstall_string, read, reg_delete, reg_query,
                     run_wine)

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


class Identity(SharedPrefixTest):
    """A setup program with an icon, version keys and no elevation in its manifest, read back
    with the standard tools; each test reads one of them."""

    @classmethod
    def setUpClass(cls):
        clean("C:\\sxe2e\\identity")
        pkg = Package("Identity", "identity-setup")
        cls.dir = pkg.dir
        ico, cls.images = icon_file()
        pkg.payload("app.ico", ico)
        pkg.payload("a.txt", b"identity")
        cls.exe = pkg.build(r"""
[package]
silent = true
setup_name = "Vendor App Setup"
product_name = "Vendor App"
version = "3.2.1-beta"
publisher = "Vendor GmbH"
description = "Installs Vendor App"
copyright = "© 2026 Vendor GmbH"
icon = "app.ico"
[setup]
require_admin = false
[[folders]]
path = 'C:\sxe2e\identity'
[[files]]
source = "a.txt"
folder = 0
""")

    def test_the_icon_is_the_first_icon_group_with_every_image(self):
        # wrestool gives it back as an .ico file.
        listing = subprocess.run(["wrestool", "-l", self.exe], capture_output=True, text=True, check=True).stdout
        groups = [line for line in listing.splitlines() if "type=group_icon" in line]
        self.assertIn("--name='MAINICON'", groups[0])
        extracted = os.path.join(self.dir, "extracted.ico")
        subprocess.run(["wrestool", "-x", "--type=14", "--name=MAINICON", "-o", extracted, self.exe], check=True)
        sizes = subprocess.run(["icotool", "-l", extracted], capture_output=True, text=True, check=True).stdout
        self.assertEqual([int(line.split("--width=")[1].split()[0]) for line in sizes.splitlines()], [16, 32, 48, 256])
        back = read(extracted)
        for _, data in self.images:
            self.assertIn(data, back)

    def test_the_version_resource_carries_the_manifests_keys(self):
        version = version_resource(self.exe)
        self.assertEqual(version["file"], [3, 2, 1, 0])
        self.assertEqual(version["product"], [3, 2, 1, 0])
        self.assertEqual(version["strings"], {
            "CompanyName": "Vendor GmbH", "FileDescription": "Installs Vendor App", "FileVersion": "3.2.1-beta",
            "LegalCopyright": "\u00a9 2026 Vendor GmbH", "ProductName": "Vendor App", "ProductVersion": "3.2.1-beta"})
        self.assertTrue(version["checksum_ok"])

    def test_the_embedded_manifest_asks_for_no_elevation_and_keeps_the_rest(self):
        manifest = embedded_manifest(self.exe)
        self.assertIn('level="asInvoker"', manifest)
        self.assertNotIn("requireAdministrator", manifest)
        self.assertIn("PerMonitorV2", manifest)  # the rest of the stub's manifest is kept
        self.assertIn("8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a", manifest)

    def test_the_uninstaller_declares_dpi_awareness_and_the_windows_versions(self):
        manifest = embedded_manifest(program("SX_UNINSTALLER", "build/win32/sxuninst.exe"))
        self.assertIn("PerMonitorV2", manifest)
        self.assertIn("8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a", manifest)  # Windows 10 and 11

    def test_the_program_installs(self):
        self.assertEqual(run_wine([self.exe]), 0)
        self.assertEqual(read(c_path("C:\\sxe2e\\identity\\a.txt")), b"identity")

    def test_without_identity_keys_the_resource_names_the_setup_and_the_product(self):
        pkg = Package(self, "plain-setup")
        pkg.payload("a.txt", b"a")
        exe = pkg.build("""
[package]
setup_name = "Plain Setup"
product_name = "Plain"
[target]
ask_folder = true
[[files]]
source = "a.txt"
""")
        self.assertEqual(version_resource(exe)["strings"], {"FileDescription": "Plain Setup", "ProductName": "Plain"})
        # An old manifest keeps the stub's level.
        self.assertIn('level="requireAdministrator"', embedded_manifest(exe))


class Signed(SharedPrefixTest):
    """A setup program signed with a certificate made here; each test checks one thing a
    signed program must still do."""
    CONTENT = bytes(range(256)) * 64

    @classmethod
    def setUpClass(cls):
        pkg = Package("Signed", "unsigned-setup")
        cls.dir = pkg.dir
        pkg.payload("stored.bin", cls.CONTENT)
        exe = pkg.build(r"""
[package]
silent = true
[[folders]]
path = 'C:\sxe2e\signed'
[[files]]
source = "stored.bin"
folder = 0
compress = false
""")
        key, cls.cert = os.path.join(pkg.dir, "key.pem"), os.path.join(pkg.dir, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cls.cert,
                        "-days", "2", "-subj", "/CN=sx e2e code signing", "-addext", "extendedKeyUsage=codeSigning"],
                       check=True, capture_output=True)
        cls.signed = os.path.join(pkg.dir, "signed-setup.exe")
        subprocess.run(["osslsigncode", "sign", "-certs", cls.cert, "-key", key, "-n", "Signed Setup", "-in", exe,
                        "-out", cls.signed], check=True, capture_output=True)

    def damaged(self):
        """The signed program with a changed byte of a stored file."""
        image = bytearray(read(self.signed))
        image[image.find(bytes(range(256))) + 1000] ^= 1
        damaged = os.path.join(self.dir, "damaged-setup.exe")
        with open(damaged, "wb") as f:
            f.write(image)
        return damaged

    def test_the_signature_verifies(self):
        verified = subprocess.run(["osslsigncode", "verify", "-in", self.signed, "-CAfile", self.cert],
                                  capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Signature verification: ok", verified.stdout)

    def test_sxpack_reads_the_signed_program_back(self):
        listed = sxpack("list", self.signed)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("stored.bin", listed.stdout)
        checked = sxpack("verify", self.signed)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn("image checksum right", checked.stdout)

    def test_the_signed_program_installs(self):
        clean("C:\\sxe2e\\signed")
        self.assertEqual(run_wine([self.signed]), 0)
        self.assertEqual(read(c_path("C:\\sxe2e\\signed\\stored.bin")), self.CONTENT)

    def test_a_changed_stored_byte_breaks_the_signature_and_the_checksum(self):
        damaged = self.damaged()
        self.assertNotEqual(subprocess.run(["osslsigncode", "verify", "-in", damaged, "-CAfile", self.cert],
                                           capture_output=True).returncode, 0)
        checked = sxpack("verify", damaged)
        self.assertEqual(checked.returncode, 1)
        self.assertIn("image checksum", checked.stderr)
        # The setup program checks itself as verify does, before it writes anything.
        clean("C:\\sxe2e\\signed")
        self.assertEqual(run_wine([damaged]), 8)
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\signed")))


class SignedBySxpack(SharedPrefixTest):
    """sxpack build --sign: the author's command signs the uninstaller before it is packed and
    the setup program once it is built; both verify, and the signed programs install and remove
    the product."""
    NAME = "Sx Signed Product"

    @classmethod
    def setUpClass(cls):
        clean(PROGRAM_FILES + "\\Sx Signed")
        reg_delete(UNINSTALL_KEY + cls.NAME)
        pkg = Package("SignedBySxpack", "signed-build")
        cls.dir = pkg.dir
        pkg.payload("app.txt", b"signed product")
        with open(os.path.join(pkg.dir, "manifest.toml"), "w") as f:
            f.write(r"""
[package]
silent = true
product_name = "Sx Signed Product"
[uninstall]
register = true
data_folder = '<ProgramFilesDir>\Sx Signed'
[[folders]]
path = '<ProgramFilesDir>\Sx Signed'
uninstall = true
[[files]]
source = "app.txt"
folder = 0
""")
        key, cls.cert = os.path.join(pkg.dir, "key.pem"), os.path.join(pkg.dir, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cls.cert,
                        "-days", "2", "-subj", "/CN=sx e2e code signing", "-addext", "extendedKeyUsage=codeSigning"],
                       check=True, capture_output=True)
        cls.exe = os.path.join(pkg.dir, "signed-build.exe")
        built = sxpack("-q", "build", os.path.join(pkg.dir, "manifest.toml"), "-o", cls.exe, "--stub", STUB, "--sign",
                       "osslsigncode sign -certs '%s' -key '%s' -n 'Sx Signed Setup' -in {in} -out {out}" % (cls.cert, key))
        if built.returncode != 0:
            raise AssertionError(built.stderr)

    def assertDigestMatches(self, exe):
        """osslsigncode finds the signature and the digest it signed is the file's."""
        verified = subprocess.run(["osslsigncode", "verify", "-in", exe, "-CAfile", self.cert], capture_output=True,
                                  text=True)
        current = re.search(r"Current message digest\s*:\s*(\w+)", verified.stdout)
        calculated = re.search(r"Calculated message digest\s*:\s*(\w+)", verified.stdout)
        self.assertIsNotNone(current, verified.stdout + verified.stderr)
        self.assertEqual(current.group(1), calculated.group(1), verified.stdout)

    def test_the_setup_program_and_the_uninstaller_inside_carry_the_signature(self):
        self.assertDigestMatches(self.exe)
        out = os.path.join(self.dir, "extracted")
        shutil.rmtree(out, ignore_errors=True)
        extracted = sxpack("extract", self.exe, "-d", out)
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        self.assertDigestMatches(os.path.join(out, "SystemDir", "qvUninst.exe"))
        info = json.loads(sxpack("info", "--json", self.exe).stdout)
        self.assertEqual(info["signature"], {"program": True, "uninstaller": True})
        self.assertEqual(info["scope"], "machine")

    def test_the_signed_programs_install_and_remove_the_product(self):
        self.assertEqual(run_wine([self.exe]), 0)
        self.assertEqual(read(c_path(PROGRAM_FILES + "\\Sx Signed\\app.txt")), b"signed product")
        quiet = quiet_uninstall_string(reg_query(UNINSTALL_KEY + self.NAME))
        uninstaller, data = re.match(r'(\S+) /S "(.*)"$', quiet).groups()
        # The uninstaller as installed, the program that agents and reputation checks look at.
        self.assertDigestMatches(c_path(uninstaller))
        log = c_path("C:\\sxe2e\\signed-uninstall.log")
        self.assertEqual(run_wine([uninstaller, "/S", "/LOG=C:\\sxe2e\\signed-uninstall.log", data]), 0,
                         read(log).decode("utf-8", "replace") if os.path.exists(log) else "no log")
        self.assertFalse(os.path.exists(c_path(PROGRAM_FILES + "\\Sx Signed\\app.txt")))
        self.assertIsNone(reg_query(UNINSTALL_KEY + self.NAME))


@unittest.skipUnless(os.geteuid() == 0, "needs root to create the ordinary user")
class OrdinaryUser(OrdinaryUserPrefix):
    """An ordinary Linux user in a prefix of its own whose Windows folder it cannot write, as in
    test_access_rights.py: a setup program that asks for no elevation installs what it may."""

    NAME = "identity"

    def test_setup_without_elevation_runs_for_an_ordinary_user(self):
        pkg = Package(self, "user-setup")
        pkg.payload("a.txt", b"for the user")
        exe = pkg.build(r"""
[package]
silent = true
[setup]
require_admin = false
[[folders]]
path = '<AppDataCU>\Sx User App'
[[files]]
source = "a.txt"
folder = 0
""")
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

    def test_a_per_user_product_installs_registers_and_uninstalls_without_the_machines_folders(self):
        # The Windows folder is read-only for the user: a setup that put its uninstaller into
        # the system folder would fail there.
        pkg = Package(self, "user-product")
        pkg.payload("a.txt", b"for the user")
        manifest = r"""
[package]
silent = true
product_name = "Sx User Product"
[setup]
require_admin = false
[uninstall]
register = true
data_folder = '<AppDataCU>\Sx User Product'
[[folders]]
path = '<AppDataCU>\Sx User Product'
uninstall = true
[[files]]
source = "a.txt"
folder = 0
"""
        exe = pkg.build(manifest)
        setup = os.path.join(self.base, "user-product.exe")
        shutil.copy(exe, setup)
        log = os.path.join(self.prefix, "drive_c", "user-product.log")
        open(log, "wb").close()
        self.lock_windows_folder()
        code, _ = self.user_run(["wine", setup])
        self.assertEqual(code, 0, read(log).decode("latin-1"))
        users = os.path.join(self.prefix, "drive_c", "users")
        find = lambda pattern: subprocess.run(["find", users, "-path", pattern], capture_output=True,  # noqa: E731
                                              text=True).stdout.splitlines()
        self.assertEqual(len(find("*Sx User Product/a.txt")), 1)
        # The uninstaller in the user's own folder of programs, asking for no elevation.
        uninstallers = find("*AppData/Local/Programs/Sx Uninstall/qvUninst.exe")
        self.assertEqual(len(uninstallers), 1, find("*qvUninst*"))
        self.assertIn('level="asInvoker"', embedded_manifest(uninstallers[0]))
        self.assertNotIn("requireAdministrator", embedded_manifest(uninstallers[0]))
        # Registered in the user's list of installed programs, not the machine's.
        key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sx User Product"
        code, registration = self.user_run(["wine", "reg", "query", "HKCU\\" + key])
        self.assertEqual(code, 0, registration)
        self.assertNotEqual(self.user_run(["wine", "reg", "query", "HKLM\\" + key])[0], 0)
        # Its next version, which ships b.txt instead of a.txt, finds it in the user's list and
        # installs over it: a.txt goes, and the product stays registered once.
        pkg = Package(self, "user-product-2")
        pkg.payload("b.txt", b"version 2")
        shutil.copy(pkg.build(manifest.replace('"a.txt"', '"b.txt"')), setup)
        code, _ = self.user_run(["wine", setup])
        self.assertEqual(code, 0, read(log).decode("latin-1"))
        self.assertEqual(find("*Sx User Product/a.txt"), [])
        self.assertEqual(len(find("*Sx User Product/b.txt")), 1)
        code, registration = self.user_run(["wine", "reg", "query", "HKCU\\" + key])
        self.assertEqual(code, 0, registration)
        quiet = quiet_uninstall_string(registration)
        # Removed by the registered command, run as the user.
        batch = os.path.join(self.base, "uninstall.bat")
        with open(batch, "w", newline="") as f:
            f.write("@%s\r\n@exit /b %%errorlevel%%\r\n" % quiet)
        subprocess.run(["chown", ORDINARY_USER, batch], check=True)
        code, _ = self.user_run(["wine", "cmd", "/c", "Z:" + batch.replace("/", "\\")])
        self.assertEqual(code, 0)
        self.assertEqual(find("*Sx User Product/*"), [])
        self.assertNotEqual(self.user_run(["wine", "reg", "query", "HKCU\\" + key])[0], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
