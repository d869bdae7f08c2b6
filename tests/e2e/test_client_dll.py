#!/usr/bin/env python3
"""The package's client DLL under Wine: a test plug-in records every hook it is called with
and answers as each test asks (see tests/e2e/test_plugin.cpp)."""
import glob
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_silent_install import (ABORTED, DRIVE_C, ENV, ROOT, Package, c_path, clean, log_entries,  # noqa: E402
                                 prepare_log, read, read_signature_list, run_wine)

PLUGIN = os.environ.get("SX_TEST_PLUGIN", os.path.join(ROOT, "build/win32/tests/sx_test_plugin.dll"))

FULL_RUN = ["BeforeExecute", "BeforeGetPassword", "AfterGetPassword", "BeforeAcceptLicense", "AfterAcceptLicense",
            "BeforeGetTargetFolder", "AfterGetTargetFolder", "BeforeExtractFiles", "GetExtractedFileName",
            "GetExtractedFileName", "AfterExtractFiles", "BeforeDeleteTempFiles", "BeforeDeleteTempFiles",
            "AfterDeleteTempFiles", "AfterDeleteTempFiles", "BeforeExecuteCommand", "AfterExecuteCommand",
            "AfterExecute", "BeforeTerminate"]


def temp_dlls():
    """What the setup unpacks: its private folders under the temporary folder, and DLLs in it."""
    temp = os.path.join(DRIVE_C, "users", "*", "Temp")
    return glob.glob(os.path.join(temp, "sx????????")) + glob.glob(os.path.join(temp, "tmp~*.dll"))


class ClientDll(unittest.TestCase):
    def run_package(self, manifest_tail, answers=None, product="Product"):
        pkg = Package(self, "setup")
        pkg.payload("a.txt", b"file a")
        pkg.payload("b.txt", b"file b")
        exe = pkg.build('[package]\nsilent = true\nproduct_name = "%s"\n[plugins]\nclient_dll = "%s"\n'
                        % (product, PLUGIN) + manifest_tail)
        self.pkg_dir = pkg.dir
        calls = os.path.join(pkg.dir, "calls.txt")
        env = dict(ENV)
        env["SX_PLUGIN_LOG"] = calls
        env["SX_PLUGIN_WHERE"] = os.path.join(pkg.dir, "where.txt")
        env.update(answers or {})
        log = prepare_log("setup.exe")
        before = set(temp_dlls())
        code = run_wine([exe], env=env)
        # The unpacked DLL is gone however the run ended.
        self.assertEqual(set(temp_dlls()) - before, set())
        lines = read(calls).decode("latin-1").splitlines() if os.path.exists(calls) else []
        return code, [line.split("|", 1) for line in lines], log_entries(log) if read(log) else []

    def test_hooks_are_called_in_order_around_a_successful_run(self):
        clean("C:\\sxe2e\\hooks")
        code, calls, log = self.run_package('[[folders]]\npath = "C:\\\\sxe2e\\\\hooks"\n'
                                            '[[files]]\nsource = "a.txt"\nfolder = 0\n[[files]]\nsource = "b.txt"\nfolder = 0\n')
        self.assertEqual(code, 0)
        self.assertEqual([c[0] for c in calls], FULL_RUN)
        # Unpacked into a new folder of the run's own under the temporary folder, gone now.
        where = read(os.path.join(self.pkg_dir, "where.txt")).decode("latin-1")
        folder, name = where.rsplit("\\", 1)
        self.assertRegex(folder, r"\\Temp\\sx[0-9A-F]{8}$")
        self.assertTrue(name.lower().endswith(".dll"))
        self.assertEqual([c[1] for c in calls if c[0] == "GetExtractedFileName"],
                         ["C:\\sxe2e\\hooks\\a.txt", "C:\\sxe2e\\hooks\\b.txt"])
        self.assertEqual(log[-1], "Hidden Message (Setup Message Code 261): \r\n\r\nSetup completed.")

    def test_a_false_answer_ends_the_setup_quietly_where_it_stands(self):
        for hook, last in [("BeforeExecute", "BeforeExecute"), ("BeforeExtractFiles", "BeforeExtractFiles"),
                           ("AfterExtractFiles", "AfterExtractFiles"), ("BeforeDeleteTempFiles", "BeforeDeleteTempFiles")]:
            clean("C:\\sxe2e\\stop")
            code, calls, log = self.run_package('[[folders]]\npath = "C:\\\\sxe2e\\\\stop"\n'
                                                '[[files]]\nsource = "a.txt"\nfolder = 0\n', {"SX_PLUGIN_FALSE": hook})
            self.assertEqual(code, 2, hook)  # quietly, but not as a success
            self.assertEqual(calls[-1][0], last, hook)
            self.assertNotIn("BeforeTerminate", [c[0] for c in calls], hook)
            self.assertEqual(log, ["Hidden Message (Client DLL Code 267): \r\n\r\nThe setup was stopped by its "
                                   "client DLL in %s." % hook], hook)
            extracted = os.path.exists(c_path("C:\\sxe2e\\stop\\a.txt"))
            self.assertEqual(extracted, hook in ("AfterExtractFiles", "BeforeDeleteTempFiles"), hook)

    def test_before_get_target_folder_chooses_the_folder(self):
        clean("C:\\sxe2e\\chosen")
        code, calls, _ = self.run_package('[[files]]\nsource = "a.txt"\n', {"SX_PLUGIN_FOLDER": "C:\\sxe2e\\chosen"})
        self.assertEqual(code, 0)
        self.assertEqual(read(c_path("C:\\sxe2e\\chosen\\a.txt")), b"file a")
        self.assertEqual([c for c in calls if c[0] == "AfterGetTargetFolder"], [["AfterGetTargetFolder", "C:\\sxe2e\\chosen"]])

    def test_get_extracted_file_name_renames_and_skips_files(self):
        clean("C:\\sxe2e\\renamed")
        name = "SxE2E Renamed%d" % os.getpid()
        code, _, _ = self.run_package('[uninstall]\nregister = true\ndata_folder = "C:\\\\sxe2e\\\\renamed"\n'
                                      '[[folders]]\npath = "C:\\\\sxe2e\\\\renamed"\nuninstall = true\n'
                                      '[[files]]\nsource = "a.txt"\nfolder = 0\n[[files]]\nsource = "b.txt"\nfolder = 0\n',
                                      {"SX_PLUGIN_SKIP": "a.txt", "SX_PLUGIN_RENAME": "b.txt|b-renamed.txt"},
                                      product=name)
        subprocess.run(["wine", "reg", "delete", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name,
                        "/f"], env=ENV, capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(code, 0)
        # Only what was written is recorded for the uninstaller.
        data = read(c_path("C:\\sxe2e\\renamed\\%s.del" % name)).decode("latin-1")
        self.assertIn("[Files]\r\nC:\\sxe2e\\renamed\\b-renamed.txt\r\n", data)
        self.assertNotIn("a.txt", data)
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\renamed\\a.txt")))
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\renamed\\b.txt")))
        # b's data is read from the right place although a's was passed over.
        self.assertEqual(read(c_path("C:\\sxe2e\\renamed\\b-renamed.txt")), b"file b")


class EveryStep(unittest.TestCase):
    def test_a_package_that_uses_every_step(self):
        marker = read(os.environ.get("SX_MARKER", os.path.join(ROOT, "build/win32/tests/marker.exe")))
        name = "SxE2E Every%d" % os.getpid()
        for folder in ("every", "every-temp", "every-parts"):
            clean("C:\\sxe2e\\" + folder)
        uninstall_key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name
        copy_key = "HKCU\\Software\\" + name
        pkg = Package(self, "setup")
        for file_name, data in (("tool.exe", marker), ("scratch.txt", b"temporary"), ("part.exe", marker)):
            pkg.payload(file_name, data)
        exe = pkg.build("""
[package]
silent = true
product_name = "%s"
[plugins]
client_dll = "%s"
[command]
path = "C:\\\\sxe2e\\\\every\\\\tool.exe"
params = "--after-setup"
run = true
wait = true
[uninstall]
register = true
data_folder = "C:\\\\sxe2e\\\\every"
icon = "tool.exe,0"
previous_versions = ["<ProductName> 0.9"]
[setup]
temp_folder = 1
delete_temp_folder = true
component_folder = 2
delete_components = true
keep_copy_path = "C:\\\\sxe2e\\\\every\\\\setup-copy.exe"
keep_copy_key = "Software\\\\<ProductName>"
[[folders]]
path = "C:\\\\sxe2e\\\\every"
uninstall = true
[[folders]]
path = "C:\\\\sxe2e\\\\every-temp"
[[folders]]
path = "C:\\\\sxe2e\\\\every-parts"
[[files]]
source = "tool.exe"
folder = 0
[[files]]
source = "scratch.txt"
folder = 1
[[files]]
source = "part.exe"
folder = 2
""" % (name, PLUGIN))
        calls = os.path.join(pkg.dir, "calls.txt")
        env = dict(ENV)
        env["SX_PLUGIN_LOG"] = calls
        log = prepare_log("setup.exe")
        try:
            self.assertEqual(run_wine([exe], env=env), 0)
            self.assertEqual([line.split("|")[0] for line in read(calls).decode().splitlines()],
                             # Three files of its own, and the uninstaller that it ships.
                             [h for h in FULL_RUN if h != "GetExtractedFileName"][:8] + ["GetExtractedFileName"] * 4 +
                             [h for h in FULL_RUN if h != "GetExtractedFileName"][8:])
            self.assertEqual(log_entries(log)[-1], "Hidden Message (Setup Message Code 261): \r\n\r\nSetup completed.")
            every = c_path("C:\\sxe2e\\every")
            self.assertIn(b"--after-setup", read(os.path.join(every, "tool.exe.ran")))
            self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\every-temp\\scratch.txt")))
            self.assertTrue(os.path.exists(c_path("C:\\sxe2e\\every-parts\\part.exe.ran")))
            self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\every-parts\\part.exe")))
            self.assertTrue(os.path.exists(os.path.join(every, "setup-copy.exe")))
            data = read(os.path.join(every, name + ".del")).decode("latin-1")
            self.assertIn("[Files]\r\nC:\\sxe2e\\every\\tool.exe\r\n", data)
            self.assertIn("ProgramName=" + name, data)
            icons = read(c_path("C:\\windows\\system32\\qvUninst.dat")).decode("latin-1")
            self.assertIn("[Uninstall Icons]", icons)
            self.assertIn(name + "=tool.exe,0", icons)
            for key, value in ((uninstall_key, "DisplayName"), (copy_key, None)):
                args = ["wine", "reg", "query", key] + (["/v", value] if value else ["/ve"])
                out = subprocess.run(args, env=ENV, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                     timeout=60).stdout
                self.assertIn(name if value else "setup-copy.exe", out)
            listing = read(c_path("C:\\windows\\system32\\qvdigsgn.dat"))
            entries = read_signature_list(listing)
            self.assertIn("c:\\sxe2e\\every\\tool.exe", entries)
        finally:
            for key in (uninstall_key, copy_key):
                subprocess.run(["wine", "reg", "delete", key, "/f"], env=ENV, capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=60)


class ExternalClientDll(unittest.TestCase):
    def test_a_client_dll_named_with_a_backslash_is_loaded_in_place_and_kept(self):
        stub = os.environ.get("SX_STUB_EXTERNAL", os.path.join(ROOT, "build/win32/tests/sxstub_external.exe"))
        temp_dirs = glob.glob(os.path.join(DRIVE_C, "users", "*", "Temp"))
        self.assertTrue(temp_dirs)
        placed = []
        for temp in temp_dirs:
            path = os.path.join(temp, "sx-external-plugin.dll")
            with open(path, "wb") as f:
                f.write(read(PLUGIN))
            placed.append(path)
        clean("C:\\sxe2e\\external")
        pkg = Package(self, "setup")
        pkg.payload("a.txt", b"a")
        exe = pkg.build('[package]\nsilent = true\n[plugins]\nclient_dll = "%s"\n'
                        '[[folders]]\npath = "C:\\\\sxe2e\\\\external"\n[[files]]\nsource = "a.txt"\nfolder = 0\n' % PLUGIN,
                        stub=stub)
        calls = os.path.join(pkg.dir, "calls.txt")
        env = dict(ENV)
        env["SX_PLUGIN_LOG"] = calls
        before = set(temp_dlls())
        try:
            self.assertEqual(run_wine([exe], env=env), 0)
            self.assertEqual([line.split("|")[0] for line in read(calls).decode().splitlines()][0], "BeforeExecute")
            self.assertTrue(all(os.path.exists(p) for p in placed))  # loaded where it is, not deleted
            self.assertEqual(set(temp_dlls()) - before, set())      # and nothing unpacked beside it
        finally:
            for path in placed:
                os.remove(path)


class DialogLibrary(unittest.TestCase):
    def test_the_packages_dialog_library_is_unpacked_loaded_and_removed(self):
        clean("C:\\sxe2e\\dialogs")
        pkg = Package(self, "setup")
        pkg.payload("a.txt", b"a")
        exe = pkg.build('[package]\nsilent = true\n[plugins]\ndialog_library = "%s"\n'
                        '[[folders]]\npath = "C:\\\\sxe2e\\\\dialogs"\n[[files]]\nsource = "a.txt"\nfolder = 0\n' % PLUGIN)
        log = prepare_log("setup.exe")
        self.assertEqual(run_wine([exe]), 0)
        self.assertEqual(log_entries(log)[-1], "Hidden Message (Setup Message Code 261): \r\n\r\nSetup completed.")
        self.assertTrue(os.path.exists(c_path("C:\\sxe2e\\dialogs\\a.txt")))
        self.assertEqual(glob.glob(os.path.join(DRIVE_C, "users", "*", "Temp", "ResLib.Dll")), [])


class BadInput(unittest.TestCase):
    def test_a_client_dll_that_cannot_be_loaded_ends_the_run_before_anything(self):
        clean("C:\\sxe2e\\badplugin")
        pkg = Package(self, "setup")
        pkg.payload("a.txt", b"a")
        pkg.payload("not-a-dll.dll", b"just text, not a program")
        exe = pkg.build('[package]\nsilent = true\n[plugins]\nclient_dll = "not-a-dll.dll"\n'
                        '[[folders]]\npath = "C:\\\\sxe2e\\\\badplugin"\n[[files]]\nsource = "a.txt"\nfolder = 0\n')
        log = prepare_log("setup.exe")
        before = set(temp_dlls())
        self.assertEqual(run_wine([exe]), 8)
        entries = log_entries(log)
        self.assertTrue(entries[0].startswith("Error (Initialization Code 258): \r\n\r\nThe setup's client DLL "), entries)
        self.assertEqual(entries[1:], [ABORTED])
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\badplugin")))
        self.assertEqual(set(temp_dlls()) - before, set())

    def test_a_missing_client_dll_resource_ends_the_run_quietly(self):
        clean("C:\\sxe2e\\noresource")
        pkg = Package(self, "setup")
        pkg.payload("a.txt", b"a")
        exe = pkg.build('[package]\nsilent = true\n[[folders]]\npath = "C:\\\\sxe2e\\\\noresource"\n'
                        '[[files]]\nsource = "a.txt"\nfolder = 0\n')
        image = bytearray(read(exe))
        # The header says a client DLL comes with the package; none does.
        start = image.find(b"\x00\x08\x00\x00\x01\x00\x05\x00a.txt")
        self.assertGreater(start, 0)
        image[start + 1] = 0x09
        with open(exe, "wb") as f:
            f.write(image)
        log = prepare_log("setup.exe")
        self.assertEqual(run_wine([exe]), 8)
        self.assertEqual(log_entries(log)[-1], ABORTED)
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\noresource")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
