#!/usr/bin/env python3
"""Unattended installs under Wine: packages are built with sxpack at test time, the stub runs
as its own process, and the results are read where Windows keeps them: files on drive C, the
log file, the exit code, the registry."""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (SharedPrefixTest, ABORTED, COM_SERVER, COMPLETED, HOLD, MARKER, PROGRAM_FILES, SOLID, STUB,  # noqa: E402
                     SXPACK, SYSTEM_DIR, UNINSTALL_KEY, WIN64, Package,
                     blowfish_cbc, build_with_empty_message_table, c_path, clean, crlf, drive_c, expected_failure_text,
                     install_package, log_entries, prepare_log, program, read, read_signature_list, reg, reg_delete,
                     reg_query, run_wine, summary_entries, win_path, wine_env, write)


class SilentInstall(SharedPrefixTest):
    def install(self, manifest, files, **options):
        return install_package(self, manifest, files, **options)

    def test_clean_install_writes_every_file_and_logs_completion(self):
        clean("C:\\sxe2e\\clean")
        big = bytes((i * 7 + (i >> 10)) & 0xFF for i in range(300000))
        code, log, _ = self.install(r"""
[package]
setup_name = "E2E Setup"
product_name = "E2E"
silent = true
[[folders]]
path = 'C:\sxe2e\clean'
[[folders]]
path = 'C:\sxe2e\clean\sub\deeper'
[[files]]
source = "big.bin"
folder = 0
[[files]]
source = "empty.txt"
folder = 0
[[files]]
source = "plain.txt"
folder = 1
compress = false
[messages]
"3" = "Welcome to <SetupName> for <ProductName>.\nGo on."
""", {"big.bin": big, "empty.txt": b"", "plain.txt": b"stored as it is\r\n"})
        self.assertEqual(code, 0)
        self.assertEqual(read(c_path("C:\\sxe2e\\clean\\big.bin")), big)
        self.assertEqual(read(c_path("C:\\sxe2e\\clean\\empty.txt")), b"")
        self.assertEqual(read(c_path("C:\\sxe2e\\clean\\sub\\deeper\\plain.txt")), b"stored as it is\r\n")
        self.assertEqual(log, [
            "Hidden Message (Welcome Message Code 262): \r\n\r\nWelcome to E2E Setup for E2E.\r\nGo on.",
            COMPLETED,
        ])

    @unittest.skipUnless(SOLID, "a solid package's order and branch converter")
    def test_program_code_sorted_and_converted_in_a_solid_package_installs_byte_for_byte(self):
        # The build's own programs, twice over in two folders as a product for two architectures
        # ships them, with a text file between them in the manifest.
        clean("C:\\sxe2e\\code")
        programs = {name: read(os.path.join(os.path.dirname(STUB), name)) for name in ("sxstub.exe", "sxuninst.exe")}
        programs["hold_file.exe"] = read(HOLD)
        files = {"notes.txt": b"notes\r\n" * 5000}
        manifest = '[package]\nsilent = true\nsolid_order = "type"\n[[folders]]\npath = \'C:\\sxe2e\\code\'\n'
        for folder in ("x86", "x64"):
            for name, data in programs.items():
                files[folder + "-" + name] = data
                manifest += "[[files]]\nsource = '%s-%s'\nname = '%s\\%s'\nfolder = 0\n" % (folder, name, folder, name)
            if folder == "x86":
                manifest += "[[files]]\nsource = 'notes.txt'\nfolder = 0\n"
        code, log, exe = self.install(manifest, files)
        self.assertEqual((code, log), (0, [COMPLETED]))
        info = json.loads(subprocess.run([SXPACK, "info", exe, "--json"], check=True, capture_output=True).stdout)
        entries = [(f["name"], f["x86"]) for f in info["files"]]
        # By extension, then name: each program beside its twin; every program converted.
        self.assertEqual(entries, [("x64\\hold_file.exe", True), ("x86\\hold_file.exe", True),
                                   ("x64\\sxstub.exe", True), ("x86\\sxstub.exe", True),
                                   ("x64\\sxuninst.exe", True), ("x86\\sxuninst.exe", True),
                                   ("notes.txt", False)])
        for folder in ("x86", "x64"):
            for name, data in programs.items():
                self.assertTrue(read(c_path("C:\\sxe2e\\code\\%s\\%s" % (folder, name))) == data, folder + name)
        self.assertEqual(read(c_path("C:\\sxe2e\\code\\notes.txt")), files["notes.txt"])

    def test_a_message_table_without_all_its_texts_is_an_invalid_package(self):
        for texts in (0, 1):
            pkg = Package(self, "setup")
            pkg.payload("a.txt", b"a")
            exe = build_with_empty_message_table(pkg, silent=True, texts=texts)
            log = prepare_log("setup.exe")
            self.assertEqual(run_wine([exe]), 8, texts)
            self.assertEqual(log_entries(log), ["Error (Initialization Code 258): \r\n\r\nInvalid file format.\r\n\r\n"
                                                "The setup program is damaged: the message table ends early or holds "
                                                "fewer than 22 texts. Nothing was installed.", ABORTED], texts)
            self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\damaged")))

    def test_folder_that_cannot_be_created_ends_the_run_with_8(self):
        clean("C:\\sxe2e\\blocked")
        os.makedirs(c_path("C:\\sxe2e\\blocked"))
        with open(c_path("C:\\sxe2e\\blocked\\file"), "wb") as f:
            f.write(b"a file where a folder should go")
        code, log, _ = self.install(r"""
[package]
silent = true
[[folders]]
path = 'C:\sxe2e\blocked\file\sub'
[[files]]
source = "a.txt"
folder = 0
""", {"a.txt": b"a"})
        self.assertEqual(code, 8)
        self.assertEqual(log, ["Error (Setup Extract Files Code 261): \r\n\r\n" + expected_failure_text(
            "C:\\sxe2e\\blocked\\file\\sub\\a.txt"), ABORTED])

    def test_target_that_cannot_be_written_ends_the_run_with_8(self):
        clean("C:\\sxe2e\\dirtarget")
        os.makedirs(c_path("C:\\sxe2e\\dirtarget\\a.txt"))  # a folder where the file goes
        code, log, _ = self.install(r"""
[package]
silent = true
[[folders]]
path = 'C:\sxe2e\dirtarget'
[[files]]
source = "first.txt"
folder = 0
[[files]]
source = "a.txt"
folder = 0
[[files]]
source = "never.txt"
folder = 0
""", {"first.txt": b"1", "a.txt": b"a", "never.txt": b"n"})
        self.assertEqual(code, 8)
        self.assertEqual(log, ["Error (Setup Extract Files Code 261): \r\n\r\n" +
                               expected_failure_text("C:\\sxe2e\\dirtarget\\a.txt"), ABORTED])
        # The file written before the failure is undone with the run; what was there stays.
        self.assertEqual(os.listdir(c_path("C:\\sxe2e\\dirtarget")), ["a.txt"])

    def test_no_package_to_read_ends_without_a_window_with_8(self):
        clean("C:\\sxe2e\\nomodule")
        # A module that cannot be loaded, one without a package, and the bare stub.
        for args in (["/S", "C:\\no\\such\\package.dll"], ["-x"], [win_path(HOLD)], []):
            self.assertEqual(run_wine([STUB] + args), 8, args)
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\nomodule")))

    def test_package_in_a_module_named_on_the_command_line(self):
        clean("C:\\sxe2e\\module")
        pkg = Package(self, "package")
        pkg.payload("a.txt", b"from the module")
        dll = pkg.build(r"""
[package]
silent = true
[[folders]]
path = 'C:\sxe2e\module'
[[files]]
source = "a.txt"
folder = 0
""", module_only=True)
        stub_copy = os.path.join(pkg.dir, "runner.exe")
        shutil.copy(STUB, stub_copy)
        log = prepare_log("runner.exe")  # named after the program, not the module
        self.assertEqual(run_wine([stub_copy, "/quiet", win_path(dll)]), 0)
        self.assertEqual(read(c_path("C:\\sxe2e\\module\\a.txt")), b"from the module")
        self.assertEqual(log_entries(log)[-1], COMPLETED)

    def test_no_final_message_option(self):
        clean("C:\\sxe2e\\nofinal")
        code, log, _ = self.install(r"""
[package]
silent = true
final_message = false
[[folders]]
path = 'C:\sxe2e\nofinal'
[[files]]
source = "a.txt"
folder = 0
""", {"a.txt": b"a"})
        self.assertEqual(code, 0)
        self.assertEqual(log, [])
        self.assertTrue(os.path.exists(c_path("C:\\sxe2e\\nofinal\\a.txt")))

    def test_stamped_files_get_the_package_date(self):
        clean("C:\\sxe2e\\stamp")
        code, _, _ = self.install(r"""
[package]
silent = true
[setup]
file_stamp = 2009-08-09T12:00:00
[[folders]]
path = 'C:\sxe2e\stamp'
[[files]]
source = "a.txt"
folder = 0
""", {"a.txt": b"a"})
        self.assertEqual(code, 0)
        expected = time.mktime((2009, 8, 9, 12, 0, 0, 0, 0, -1))
        self.assertEqual(os.stat(c_path("C:\\sxe2e\\stamp\\a.txt")).st_mtime, expected)

    def test_default_folder_relative_to_the_program(self):
        code, _, exe = self.install("""
[package]
silent = true
[target]
default_folder = "Data"
[[files]]
source = "a.txt"
""", {"a.txt": b"beside the program"})
        self.assertEqual(code, 0)
        self.assertEqual(read(os.path.join(os.path.dirname(exe), "Data", "a.txt")), b"beside the program")

    def test_program_files_are_added_to_the_signature_list(self):
        # A folder of this run's own: paths already in the list would only be refreshed.
        folder = "signed%d" % os.getpid()
        clean("C:\\sxe2e\\" + folder)
        listing = c_path(SYSTEM_DIR + "\\qvdigsgn.dat")
        before = os.path.getsize(listing) if os.path.exists(listing) else 28
        code, _, _ = self.install(r"""
[package]
silent = true
[[folders]]
path = 'C:\sxe2e\%s'
[[files]]
source = "tool.exe"
folder = 0
[[files]]
source = "lib.dll"
folder = 0
[[files]]
source = "readme.txt"
folder = 0
""" % folder,
                                  {"tool.exe": b"MZ tool", "lib.dll": b"MZ lib", "readme.txt": b"not a program"})
        self.assertEqual(code, 0)
        data = read(listing)
        # Two entries more (key, size, digest, flag, extra), enciphered: no path in the clear.
        # The data is padded to whole blocks, so the file grows by that give or take 7 bytes.
        added = sum(4 + len("c:\\sxe2e\\%s\\%s" % (folder, n)) + 4 + 16 + 1 + 40 for n in ("tool.exe", "lib.dll"))
        self.assertGreaterEqual(len(data) - before, added - 7)
        self.assertLess(len(data) - before, added + 8 + (40 + 4 if before == 28 else 0))
        self.assertNotIn(folder.encode(), data)
        # Read back independently: OpenSSL deciphers the list, and recomputes each digest.
        entries = read_signature_list(data)
        for name, content in (("tool.exe", b"MZ tool"), ("lib.dll", b"MZ lib")):
            key = "c:\\sxe2e\\%s\\%s" % (folder, name)
            self.assertIn(key, entries)
            size, digest = entries[key]
            self.assertEqual(size, len(content))
            self.assertEqual(digest, blowfish_cbc(content.ljust(32768, b"\0"))[-16:])
        self.assertNotIn("c:\\sxe2e\\%s\\readme.txt" % folder, entries)

    def test_administrator_rights_required_and_present(self):
        clean("C:\\sxe2e\\admin")
        code, log, _ = self.install(r"""
[package]
silent = true
[setup]
require_admin = true
[[folders]]
path = 'C:\sxe2e\admin'
[[files]]
source = "a.txt"
folder = 0
""", {"a.txt": b"a"})
        self.assertEqual(code, 0)
        self.assertEqual(log, [COMPLETED])
        self.assertTrue(os.path.exists(c_path("C:\\sxe2e\\admin\\a.txt")))

    OLD_VERSION = r"""
[package]
silent = true
product_name = "SxE2E Old"
[uninstall]
register = true
data_folder = 'C:\sxe2e\prev'
[[folders]]
path = 'C:\sxe2e\prev\app'
uninstall = true
[[files]]
source = "old.exe"
folder = 0
"""

    def install_old_version(self):
        """Installs the registered product that the later tests find installed."""
        clean("C:\\sxe2e\\prev")
        self.addCleanup(reg_delete, UNINSTALL_KEY + "SxE2E Old")
        code, _, _ = self.install(self.OLD_VERSION, {"old.exe": b"MZ old"}, name="old")
        self.assertEqual(code, 0)

    def test_uninstall_data_records_the_files_and_the_folders_the_setup_made(self):
        self.install_old_version()
        data = read(c_path("C:\\sxe2e\\prev\\SxE2E Old.del")).decode("latin-1")
        self.assertIn("[Files]\r\nC:\\sxe2e\\prev\\app\\old.exe\r\n", data)
        # Parents first: both folders were made for the file.
        self.assertIn("[Folders]\r\nC:\\sxe2e\\prev\r\nC:\\sxe2e\\prev\\app\r\n", data)
        self.assertIn("ProgramName=SxE2E Old", data)

    def test_uninstall_registration_names_the_silent_uninstall_command(self):
        self.install_old_version()
        query = reg_query(UNINSTALL_KEY + "SxE2E Old", "/v", "SilentUninstall")
        # Where the uninstaller is for every caller (SysWOW64 on 64-bit Windows), one blank apart.
        self.assertRegex(query, r"SilentUninstall\s+REG_SZ\s+" +
                         re.escape(SYSTEM_DIR + "\\qvUninst.exe /silent \"C:\\sxe2e\\prev\\SxE2E Old.del\"") + "\n")

    @unittest.skipUnless(WIN64, "a 32-bit Windows has one list of installed programs")
    def test_an_earlier_version_in_the_64_bit_list_is_found_and_removed(self):
        # As a 64-bit product's setup registers it: in the 64-bit view, which a 32-bit program
        # does not see unless it asks for it.
        clean("C:\\sxe2e\\old64")
        os.makedirs(c_path("C:\\sxe2e\\old64"))
        shutil.copy(MARKER, c_path("C:\\sxe2e\\old64\\uninstall.exe"))
        key = UNINSTALL_KEY + "SxE2E Old64"
        reg("add", key, "/v", "SilentUninstall", "/d", "C:\\sxe2e\\old64\\uninstall.exe /S", "/f", "/reg:64")
        self.addCleanup(reg, "delete", key, "/f", "/reg:64")
        clean("C:\\sxe2e\\new64")
        code, log, _ = self.install(r"""
[package]
silent = true
product_name = "SxE2E New64"
[uninstall]
previous_versions = ["SxE2E Old64"]
[[folders]]
path = 'C:\sxe2e\new64'
[[files]]
source = "a.txt"
folder = 0
""", {"a.txt": b"a"}, name="new64", args=["/REMOVEPREVIOUS"])
        self.assertEqual(code, 0, log)
        self.assertIn("/S", read(c_path("C:\\sxe2e\\old64\\uninstall.exe.ran")).decode("latin-1"))
        self.assertTrue(any("SxE2E Old64 was removed by" in e for e in log), log)

    def test_an_earlier_version_stops_an_unattended_setup(self):
        self.install_old_version()
        clean("C:\\sxe2e\\new")
        code, log, _ = self.install(r"""
[package]
silent = true
product_name = "SxE2E New"
[uninstall]
previous_versions = ["SxE2E Old"]
[[folders]]
path = 'C:\sxe2e\new'
[[files]]
source = "a.txt"
folder = 0
""", {"a.txt": b"a"}, name="new")
        self.assertEqual(code, 8)
        self.assertEqual(log, ["Error (Setup Message Code 262): \r\n\r\nDo you want the setup to remove the existing "
                               "SxE2E Old from your system before continuing? (recommended)\r\n\r\nAn unattended "
                               "setup removes an earlier version only when its command line says so: run it again "
                               "with /REMOVEPREVIOUS.", ABORTED])
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\new\\a.txt")))

    def test_command_started_without_waiting_or_opened_through_the_shell(self):
        marker = read(MARKER)
        cases = [("direct", "app.exe", marker, "app.exe.ran"),
                 ("shell", "note.bat", b"@echo opened> C:\\sxe2e\\shell\\note.bat.ran\r\n", "note.bat.ran")]
        for folder, name, content, result in cases:
            clean("C:\\sxe2e\\" + folder)
            code, _, _ = self.install(r"""
[package]
silent = true
[command]
path = 'C:\sxe2e\%s\%s'
params = "--later --twice"
run = true
[[folders]]
path = 'C:\sxe2e\%s'
[[files]]
source = "%s"
folder = 0
""" % (folder, name, folder, name),
                                      {name: content}, name="setup-" + folder)
            self.assertEqual(code, 0)
            ran = c_path("C:\\sxe2e\\%s\\%s" % (folder, result))
            deadline = time.time() + 30
            while not os.path.exists(ran) and time.time() < deadline:
                time.sleep(0.2)
            self.assertTrue(os.path.exists(ran), folder)
        self.assertTrue(read(c_path("C:\\sxe2e\\direct\\app.exe.ran")).endswith(b" --later --twice"))

    def test_a_signature_list_that_cannot_be_read_is_left_as_it_is(self):
        listing = c_path(SYSTEM_DIR + "\\qvdigsgn.dat")
        saved = read(listing) if os.path.exists(listing) else None
        foreign = b"\0\0\0\0" + bytes(range(256)) * 4  # enciphered with some other password
        try:
            with open(listing, "wb") as f:
                f.write(foreign)
            clean("C:\\sxe2e\\foreign")
            code, log, _ = self.install(r"""
[package]
silent = true
[[folders]]
path = 'C:\sxe2e\foreign'
[[files]]
source = "tool.exe"
folder = 0
""", {"tool.exe": b"MZ"})
            self.assertEqual(code, 0)
            self.assertEqual(read(listing), foreign, "another build's entries were lost")
            self.assertTrue(log[0].startswith("Hidden Message (Signature List Code 265): \r\n\r\n"), log)
            self.assertEqual(log[-1], COMPLETED)
        finally:
            if saved is not None:
                with open(listing, "wb") as f:
                    f.write(saved)
            else:
                os.remove(listing)

    def test_uninstall_data_goes_to_a_new_folder_and_is_written_before_the_registration(self):
        key = UNINSTALL_KEY + "SxE2E NoData"
        self.addCleanup(reg_delete, key)
        cases = [("C:\\sxe2e\\nodata\\new\\folder", 0),
                 ("C:\\sxe2e\\nodata\\a file", 8)]  # a file where the folder should be
        for data_folder, expected in cases:
            with self.subTest(data_folder=data_folder):
                clean("C:\\sxe2e\\nodata")
                write(c_path("C:\\sxe2e\\nodata\\a file"), b"in the way")
                reg_delete(key)
                code, log, _ = self.install(r"""
[package]
silent = true
product_name = "SxE2E NoData"
[uninstall]
register = true
data_folder = '%s'
[[folders]]
path = 'C:\sxe2e\nodata\app'
uninstall = true
[[files]]
source = "a.txt"
folder = 0
""" % data_folder, {"a.txt": b"a"})
                self.assertEqual(code, expected)
                registered = reg_query(key) is not None
                data = c_path(data_folder + "\\SxE2E NoData.del")
                if expected == 0:
                    self.assertIn("[Files]\r\nC:\\sxe2e\\nodata\\app\\a.txt\r\n", read(data).decode("latin-1"))
                    self.assertTrue(registered)
                    self.assertEqual(log[-1], COMPLETED)
                else:
                    self.assertFalse(registered, "a registration without its data")
                    self.assertTrue(log[0].startswith("Error (Setup Error Code 264): \r\n\r\n"), log)
                    self.assertIn("SxE2E NoData.del", log[0])
                    self.assertEqual(log[-1], ABORTED)

    MANIFEST_BADINF = r"""
[package]
silent = true
[setup]
setup_inf = "setup.inf"
[[folders]]
path = 'C:\sxe2e\badinf'
[[files]]
source = "setup.inf"
folder = 0
"""

    def test_a_malformed_inf_line_fails_the_setup(self):
        too_long = ",".join(["00"] * 2050)
        for line in (b"Software\\SxE2E Bad=C:\\App", b"Software\\SxE2E Bad:Data=HEX:" + too_long.encode(),
                     b"-(dk)=", b"-(dk)\\=", b"-(ux)Software\\SxE2E Bad:Value=1", b"Software\\SxE2E NoEquals"):
            clean("C:\\sxe2e\\badinf")
            code, log, _ = self.install(self.MANIFEST_BADINF, {"setup.inf": b"[HKEY_CURRENT_USER]\r\n" + line + b"\r\n"})
            self.assertEqual(code, 8, line)
            self.assertEqual(log[-1], ABORTED)
            # The log names the line and its section.
            self.assertTrue(log[0].startswith("Error (Setup INF Code 269): \r\n\r\nThe setup INF's line \"%s"
                                              % line[:40].decode("latin-1")), log)
            self.assertIn("in [HKEY_CURRENT_USER] ", log[0])
            self.assertLess(len(log[0]), 400, "a long line is shown cut")
        self.assertIsNone(reg_query("HKCU\\-(ux)Software"))
        self.assertIsNone(reg_query("HKCU\\Software\\SxE2E NoEquals"))
        # A section of another spelling is skipped, and the log says so; the run succeeds.
        code, log, _ = self.install(self.MANIFEST_BADINF, {"setup.inf": b"[ShellLink.Programs]\r\nApp=C:\\app.exe\r\n"})
        self.assertEqual(code, 0, log)
        self.assertIn("Hidden Message (Setup INF Code 269): \r\n\r\nThe setup INF's section [ShellLink.Programs] is "
                      "none that the setup knows; it was skipped.", log)
        # The root that an empty key names is still there, with its keys.
        self.assertIsNotNone(reg_query("HKCU\\Software"))

    def test_a_stored_name_with_sub_folders_installs_and_its_folders_are_recorded(self):
        clean("C:\\sxe2e\\subnames")
        name = "SxE2E Subnames%d" % os.getpid()
        self.addCleanup(reg_delete, UNINSTALL_KEY + name)
        code, log, _ = self.install(r"""
[package]
silent = true
product_name = "%s"
[uninstall]
register = true
data_folder = 'C:\sxe2e\subnames'
[[folders]]
path = 'C:\sxe2e\subnames\app'
uninstall = true
[[files]]
source = "tool.txt"
name = 'bin\x86\tool.txt'
folder = 0
""" % name, {"tool.txt": b"deep"})
        self.assertEqual(code, 0, log)
        self.assertEqual(read(c_path("C:\\sxe2e\\subnames\\app\\bin\\x86\\tool.txt")), b"deep")
        data = read(c_path("C:\\sxe2e\\subnames\\%s.del" % name)).decode("latin-1")
        self.assertIn("[Files]\r\nC:\\sxe2e\\subnames\\app\\bin\\x86\\tool.txt\r\n", data)
        self.assertIn("C:\\sxe2e\\subnames\\app\r\nC:\\sxe2e\\subnames\\app\\bin\r\n"
                      "C:\\sxe2e\\subnames\\app\\bin\\x86\r\n", data)

    def test_default_folder_with_a_macro(self):
        clean("C:\\sxe2e\\macro")
        code, _, _ = self.install(r"""
[package]
silent = true
[target]
default_folder = '<WindowsDir>\..\sxe2e\macro'
[[files]]
source = "a.txt"
""", {"a.txt": b"in the default folder"})
        self.assertEqual(code, 0)
        self.assertEqual(read(c_path("C:\\sxe2e\\macro\\a.txt")), b"in the default folder")


class SetupInfActions(SharedPrefixTest):
    """One unattended run whose setup INF makes links, registers COM servers, sets attributes,
    edits an INI file and deletes files; each test checks one section."""
    TAG = "%d" % os.getpid()
    NAME = "SxE2E Actions" + TAG
    FOLDER = "C:\\sxe2e\\actions"

    @classmethod
    def setUpClass(cls):
        clean(cls.FOLDER)
        for name, data in (("old.txt", b"to delete"), ("attr.txt", b"attributes"), ("unreg.dll", b""),
                           ("app.ini", b"[Old]\r\nx=1\r\n[Keep]\r\ny=2\r\n")):
            write(c_path(cls.FOLDER + "\\" + name), data)
        com = read(COM_SERVER)
        inf = crlf(r"""
            [ShellLinks.Programs]
            SxE2E Folder{t}\App=C:\sxe2e\actions\app.exe<<-start>>;C:\sxe2e\actions\app.ico
            SxE2E Version{t} 2.0=C:\sxe2e\actions\app.exe
            SxE2E Named{t}.lnk=C:\sxe2e\actions\app.exe
            [Register ActiveX]
            C:\sxe2e\actions\server.dll=
            C:\sxe2e\actions\other.dll=0
            C:\sxe2e\actions\failing.dll=
            [File Attributes]
            C:\sxe2e\actions\attr.txt=RH
            C:\sxe2e\actions\missing.txt=R
            [Ini Files]
            C:\sxe2e\actions\app.ini=AppIni
            C:\sxe2e\actions\skipped.ini=
            [AppIni]
            -(ds)Old=
            -(dv)Keep:y=
            Main:Path=<ThisDir>
            [Delete Files]
            C:\sxe2e\actions\old.txt=
            C:\sxe2e\actions\never-there.txt=
            """.format(t=cls.TAG))
        cls.addClassCleanup(cls.remove_links)
        cls.addClassCleanup(reg_delete, UNINSTALL_KEY + cls.NAME)
        cls.code, cls.log, _ = install_package("SetupInfActions", r"""
[package]
silent = true
product_name = "%s"
[uninstall]
register = true
data_folder = 'C:\sxe2e\actions'
[setup]
setup_inf = "setup.inf"
[[folders]]
path = 'C:\sxe2e\actions'
[[files]]
source = "setup.inf"
folder = 0
[[files]]
source = "server.dll"
folder = 0
[[files]]
source = "other.dll"
folder = 0
[[files]]
source = "failing.dll"
folder = 0
""" % cls.NAME, {"setup.inf": inf, "server.dll": com, "other.dll": com, "failing.dll": com})
        cls.summary = summary_entries(c_path("C:\\setup.log"))

    @classmethod
    def remove_links(cls):
        for pattern in ("SxE2E Folder" + cls.TAG, "SxE2E Version" + cls.TAG + " 2.0.lnk", "SxE2E Named" + cls.TAG + ".lnk"):
            for path in glob.glob(os.path.join(drive_c(), "ProgramData", "**", pattern), recursive=True):
                shutil.rmtree(path, ignore_errors=True) if os.path.isdir(path) else os.remove(path)

    def path(self, name):
        return c_path(self.FOLDER + "\\" + name)

    def links(self):
        """The link in its folder, in the all-users programs folder."""
        return glob.glob(os.path.join(drive_c(), "ProgramData", "**", "Programs", "SxE2E Folder" + self.TAG, "App.lnk"),
                         recursive=True)

    def test_the_run_completes(self):
        self.assertEqual(self.code, 0)
        self.assertEqual(self.log[-1], COMPLETED)

    def test_com_servers_are_registered_and_unregistered_with_com_initialised(self):
        # Called with COM initialised, as the system's own registration tool does.
        self.assertEqual(read(self.path("server.dll.registered")), b"COM")
        self.assertEqual(read(self.path("other.dll.unregistered")), b"COM")

    def test_a_com_server_that_fails_its_registration_is_logged(self):
        failures = [e for e in self.log if e.startswith("Hidden Message (Register ActiveX Code 266): ")]
        self.assertEqual(len(failures), 1, self.log)
        self.assertIn("C:\\sxe2e\\actions\\failing.dll", failures[0])

    def test_listed_files_are_deleted(self):
        self.assertFalse(os.path.exists(self.path("old.txt")))

    def test_ini_sections_and_values_are_deleted_and_entries_written(self):
        ini = read(self.path("app.ini")).decode("latin-1")
        self.assertNotIn("[Old]", ini)
        self.assertNotIn("y=2", ini)
        self.assertIn("Path=<ThisDir>", ini)
        self.assertFalse(os.path.exists(self.path("skipped.ini")))

    def test_file_attributes_are_set(self):
        attrs = subprocess.run(["wine", "cmd", "/c", "attrib", self.FOLDER + "\\attr.txt"], env=wine_env(),
                               capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60).stdout
        self.assertIn("R", attrs.split("C:")[0])
        self.assertIn("H", attrs.split("C:")[0])

    def test_links_are_made_in_the_all_users_programs_folder(self):
        links = self.links()
        self.assertEqual(len(links), 1, links)
        # A name with a dot in it still gets ".lnk"; one that ends in it keeps it once.
        programs = os.path.dirname(os.path.dirname(links[0]))
        self.assertTrue(os.path.isfile(os.path.join(programs, "SxE2E Version%s 2.0.lnk" % self.TAG)))
        self.assertTrue(os.path.isfile(os.path.join(programs, "SxE2E Named%s.lnk" % self.TAG)))

    @unittest.skipUnless(shutil.which("lnkinfo"), "needs lnkinfo (liblnk-utils)")
    def test_a_link_names_its_target_its_arguments_and_its_icon(self):
        info = subprocess.run(["lnkinfo", self.links()[0]], capture_output=True, text=True).stdout
        self.assertIn("C:\\sxe2e\\actions\\app.exe", info)
        self.assertIn("-start", info)
        self.assertIn("C:\\sxe2e\\actions\\app.ico", info)

    def test_the_summary_lists_what_the_setup_inf_did_kind_by_kind(self):
        done = [e for e in self.summary if e.startswith("Setup INF: C:\\sxe2e\\actions\\setup.inf\r\n")]
        self.assertEqual(len(done), 1, self.summary)
        links = re.search(r"\r\nShortcuts: 3((?:\r\n  .*\.lnk)+)\r\nINI", done[0])
        self.assertIsNotNone(links, done[0])
        self.assertIn("\\SxE2E Folder%s\\App.lnk" % self.TAG, links.group(1))
        self.assertIn("Registry keys: 0\r\nRegistry values: 0\r\n", done[0])
        self.assertIn("\r\nINI entries: 3\r\n  C:\\sxe2e\\actions\\app.ini: [Old] deleted\r\n"
                      "  C:\\sxe2e\\actions\\app.ini: [Keep] y deleted\r\n"
                      "  C:\\sxe2e\\actions\\app.ini: [Main] Path=<ThisDir>\r\n", done[0])
        self.assertTrue(done[0].endswith("\r\nCOM servers: 3\r\n  C:\\sxe2e\\actions\\server.dll (registered)\r\n"
                                         "  C:\\sxe2e\\actions\\other.dll (unregistered)\r\n"
                                         "  C:\\sxe2e\\actions\\failing.dll (failed)"), done[0])

    def test_the_uninstall_data_records_the_links_and_their_folder(self):
        data = read(self.path(self.NAME + ".del")).decode("latin-1")
        self.assertIn("App.lnk", data)
        self.assertIn("SxE2E Folder" + self.TAG + "\r\n", data)


class SetupInfRegistry(SharedPrefixTest):
    """One unattended run whose setup INF writes and deletes registry keys and values; each
    test checks one kind of line."""
    NAME = "SxE2E Inf%d" % os.getpid()
    VENDOR = "Software\\SxE2E Vendor%d" % os.getpid()

    @classmethod
    def setUpClass(cls):
        clean("C:\\sxe2e\\inf")
        inf = crlf(r"""
            [HKEY_LOCAL_MACHINE]
            -(uk){vendor}\App:Path=<ProgramFilesDir>\App
            {vendor}\App:Count=DWORD:$10
            {vendor}\App:Data=HEX:01,ff,100
            {vendor}\App:Quoted="in quotes"
            -(uv){vendor}\App:Run=C:\Program Files\App\app.exe "%1"
            [HKEY_CURRENT_USER]
            {vendor}:=default text
            -(dk){vendor}\Old=
            -(dv){vendor}:Gone=
            -(dv){vendor}\NoSuchKey:X=
            """.format(vendor=cls.VENDOR))
        for key in ("HKLM\\" + cls.VENDOR, "HKCU\\" + cls.VENDOR, UNINSTALL_KEY + cls.NAME):
            cls.addClassCleanup(reg_delete, key)
        reg("add", "HKCU\\" + cls.VENDOR + "\\Old\\Deeper", "/v", "v", "/d", "1", "/f")
        reg("add", "HKCU\\" + cls.VENDOR, "/v", "Gone", "/d", "x", "/f")
        reg("add", "HKCU\\" + cls.VENDOR, "/v", "Stays", "/d", "y", "/f")
        cls.code, cls.log, _ = install_package("SetupInfRegistry", r"""
[package]
silent = true
product_name = "%s"
[uninstall]
register = true
data_folder = 'C:\sxe2e\inf'
[setup]
setup_inf = "setup.inf"
[[folders]]
path = 'C:\sxe2e\inf'
[[files]]
source = "setup.inf"
folder = 0
""" % cls.NAME, {"setup.inf": inf})
        cls.summary = summary_entries(c_path("C:\\setup.log"))

    def test_the_run_completes(self):
        self.assertEqual(self.code, 0)
        self.assertEqual(self.log[-1], COMPLETED)

    def test_values_are_written_with_their_types(self):
        query = reg_query("HKLM\\" + self.VENDOR + "\\App")
        self.assertRegex(query, r"Path\s+REG_SZ\s+" + re.escape(PROGRAM_FILES + "\\App"))
        self.assertRegex(query, r"Count\s+REG_DWORD\s+0x10")
        self.assertRegex(query, r"Data\s+REG_BINARY\s+01FF00")
        self.assertRegex(query, r"Quoted\s+REG_SZ\s+\"in quotes\"\s")  # written as the line gives it, quotes included
        self.assertIn('"C:\\Program Files\\App\\app.exe" "%1"', query)

    def test_an_empty_value_name_sets_the_keys_default(self):
        self.assertIn("default text", reg_query("HKCU\\" + self.VENDOR, "/ve"))

    def test_deletions_remove_the_key_and_the_value_and_nothing_else(self):
        after = reg_query("HKCU\\" + self.VENDOR, "/s")
        self.assertNotIn("\\Old", after)       # the key with its subkeys is gone
        self.assertNotIn("Gone", after)         # the value is gone
        self.assertIn("Stays", after)           # its neighbour is not
        self.assertNotIn("NoSuchKey", after)    # deleting in a missing key creates nothing

    def test_the_summary_lists_the_keys_and_values_written_and_deleted(self):
        done = [e for e in self.summary if e.startswith("Setup INF: ")]
        self.assertEqual(len(done), 1, self.summary)
        hklm, hkcu = "HKEY_LOCAL_MACHINE\\" + self.VENDOR, "HKEY_CURRENT_USER\\" + self.VENDOR
        self.assertIn("\r\nRegistry keys: 3\r\n  %s\\App\r\n  %s\r\n  %s\\Old (deleted)\r\nRegistry values: 7\r\n"
                      % (hklm, hkcu, hkcu), done[0])
        for value in ("Path", "Count", "Data", "Quoted", "Run"):
            self.assertIn("\r\n  %s\\App\\%s\r\n" % (hklm, value), done[0])
        self.assertIn("\r\n  %s\\(default)\r\n  %s\\Gone (deleted)\r\nShortcuts: 0\r\n" % (hkcu, hkcu), done[0])

    def test_the_uninstall_data_records_the_keys_the_setup_made(self):
        data = read(c_path("C:\\sxe2e\\inf\\%s.del" % self.NAME)).decode("latin-1")
        # Deepest key first; a key the setup created stays marked whole ("*") although a value
        # of it was recorded too, so that the uninstaller removes all of it.
        self.assertIn("[Registry]\r\nHKEY_LOCAL_MACHINE\\%s\\App=*\r\nHKEY_LOCAL_MACHINE\\%s=*\r\n"
                      % (self.VENDOR, self.VENDOR), data)


class PackageSteps(SharedPrefixTest):
    """One unattended run of a package that uses a command, a temporary folder, components and
    a kept copy of the setup program; each test checks one of them."""
    KEY = "HKCU\\Software\\SxE2E Steps"

    @classmethod
    def setUpClass(cls):
        for folder in ("steps", "steps-temp", "steps-components"):
            clean("C:\\sxe2e\\" + folder)
        marker = read(MARKER)
        cls.addClassCleanup(reg_delete, cls.KEY)
        cls.code, cls.log, _ = install_package("PackageSteps", r"""
[package]
silent = true
product_name = "SxE2E Steps"
[command]
path = 'C:\sxe2e\steps\command.exe'
params = "--first --second"
run = true
wait = true
[setup]
temp_folder = 1
delete_temp_folder = true
component_folder = 2
delete_components = true
keep_copy_path = 'C:\sxe2e\steps\<ProductName> setup.exe'
keep_copy_key = 'Software\<ProductName>'
[[folders]]
path = 'C:\sxe2e\steps'
[[folders]]
path = 'C:\sxe2e\steps-temp'
[[folders]]
path = 'C:\sxe2e\steps-components'
[[files]]
source = "command.exe"
folder = 0
[[files]]
source = "scratch.txt"
folder = 1
[[files]]
source = "component.exe"
folder = 2
""", {"command.exe": marker, "scratch.txt": b"deleted at the end", "component.exe": marker},
            env={"SX_MARKER_EXIT": "259"})  # the code that means "still running" to a careless waiter
        cls.summary = summary_entries(c_path("C:\\setup.log"))

    def test_the_run_completes(self):
        self.assertEqual(self.code, 0)
        self.assertEqual(self.log[-1], COMPLETED)

    def test_the_command_runs_with_its_parameters_and_is_waited_for(self):
        # Separate arguments, as the package wrote them; the mark is there when the setup ends.
        self.assertTrue(read(c_path("C:\\sxe2e\\steps\\command.exe.ran")).endswith(b" --first --second"))

    def test_the_summary_names_the_command_that_was_started_and_how_it_ended(self):
        self.assertIn('Command: "C:\\sxe2e\\steps\\command.exe" --first --second (started; it ended with code 259)',
                      self.summary)

    def test_the_temporary_folders_files_are_deleted(self):
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\steps-temp\\scratch.txt")))

    def test_components_run_hidden_are_waited_for_and_deleted(self):
        self.assertTrue(os.path.exists(c_path("C:\\sxe2e\\steps-components\\component.exe.ran")))
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\steps-components\\component.exe")))

    def test_a_copy_of_the_setup_program_is_kept_and_recorded_under_the_users_key(self):
        self.assertTrue(os.path.exists(c_path("C:\\sxe2e\\steps\\SxE2E Steps setup.exe")))
        self.assertIn("C:\\sxe2e\\steps\\SxE2E Steps setup.exe", reg_query(self.KEY, "/ve"))


class EarlyEnd(SharedPrefixTest):
    def install(self, manifest, files, **options):
        return install_package(self, manifest, files, **options)

    def test_a_failed_run_skips_the_steps_of_a_good_run_and_still_cleans_up(self):
        for folder in ("early", "early-temp", "early-parts"):
            clean("C:\\sxe2e\\" + folder)
        os.makedirs(c_path("C:\\sxe2e\\early\\blocked.txt"))  # a folder where the last file goes
        marker = read(MARKER)
        key = r"HKCU\Software\SxE2E Early"
        code, log, _ = self.install(r"""
[package]
silent = true
product_name = "SxE2E Early"
[command]
path = 'C:\sxe2e\early\command.exe'
run = true
[setup]
temp_folder = 1
delete_temp_folder = true
component_folder = 2
keep_copy_path = 'C:\sxe2e\early\setup copy.exe'
keep_copy_key = 'Software\SxE2E Early'
[[folders]]
path = 'C:\sxe2e\early'
[[folders]]
path = 'C:\sxe2e\early-temp'
[[folders]]
path = 'C:\sxe2e\early-parts'
[[files]]
source = "command.exe"
folder = 0
[[files]]
source = "scratch.txt"
folder = 1
[[files]]
source = "component.exe"
folder = 2
[[files]]
source = "blocked.txt"
folder = 0
""", {"command.exe": marker, "scratch.txt": b"temporary", "component.exe": marker, "blocked.txt": b"x"})
        self.assertEqual(code, 8)
        self.assertEqual([entry.split(" (")[1].split(")")[0] for entry in log],
                         ["Setup Extract Files Code 261", "Setup Message Code 261"])
        self.assertEqual(log[-1], ABORTED)
        time.sleep(1)  # a command started without waiting would have written its mark by now
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\early\\command.exe.ran")), "the command ran")
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\early-parts\\component.exe.ran")), "a component ran")
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\early\\setup copy.exe")), "the setup was kept")
        self.assertIsNone(reg_query(key), "the kept copy's key was written")
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\early-temp\\scratch.txt")), "a temporary file was left")

class LoadingCode(SharedPrefixTest):
    def test_a_dll_planted_beside_the_program_is_not_loaded(self):
        helper = program("SX_LOAD_BY_NAME", "build/win32/tests/planting/load_by_name.exe")
        self.assertTrue(os.path.exists(os.path.join(os.path.dirname(helper), "version.dll")))
        # Without the restriction the system takes the planted one: the test can see it.
        self.assertEqual(run_wine([helper, "version.dll"]), 0)
        # With it, the system's own.
        self.assertEqual(run_wine([helper, "version.dll", "restrict"]), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
