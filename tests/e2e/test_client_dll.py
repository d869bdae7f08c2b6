#!/usr/bin/env python3
"""The package's client DLL under Wine: a test plug-in records every hook it is called with
and answers as each test asks (see tests/e2e/test_plugin.cpp)."""
import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (SharedPrefixTest, ABORTED, COMPLETED, MARKER, PLUGIN, RUN_FOLDERS, SYSTEM_DIR, UNINSTALL_KEY, Package, c_path, clean,  # noqa: E402
                     drive_c,
                     log_entries, prepare_log, program, read, read_signature_list, reg_delete, reg_query, run_wine,
                     wine_env, head_span, resealed, without_checksum)

FULL_RUN = ["BeforeExecute", "BeforeGetPassword", "AfterGetPassword", "BeforeAcceptLicense", "AfterAcceptLicense",
            "BeforeGetTargetFolder", "AfterGetTargetFolder", "BeforeExtractFiles", "GetExtractedFileName",
            "GetExtractedFileName", "AfterExtractFiles", "BeforeDeleteTempFiles", "BeforeDeleteTempFiles",
            "AfterDeleteTempFiles", "AfterDeleteTempFiles", "BeforeExecuteCommand", "AfterExecuteCommand",
            "AfterExecute", "BeforeTerminate"]


def temp_dlls():
    """What the setup unpacks: its own folders, and DLLs in the temporary folder."""
    temp = os.path.join(drive_c(), "users", "*", "Temp")
    return glob.glob(os.path.join(c_path(RUN_FOLDERS), "sx????????")) + glob.glob(os.path.join(temp, "sx????????")) + \
        glob.glob(os.path.join(temp, "tmp~*.dll"))


class ClientDll(SharedPrefixTest):
    def run_package(self, manifest_tail, answers=None, product="Product"):
        pkg = Package(self, "setup")
        pkg.payload("a.txt", b"file a")
        pkg.payload("b.txt", b"file b")
        exe = pkg.build("""
[package]
silent = true
product_name = "%s"
[plugins]
client_dll = "%s"
""" % (product, PLUGIN) + manifest_tail)
        self.pkg_dir = pkg.dir
        calls = os.path.join(pkg.dir, "calls.txt")
        env = wine_env()
        env["SX_PLUGIN_LOG"] = calls
        env["SX_PLUGIN_WHERE"] = os.path.join(pkg.dir, "where.txt")
        env.update(answers or {})
        log = prepare_log("setup.exe")
        before = set(temp_dlls())
        code = run_wine([exe], env=env)
        # The unpacked DLL and the run's folder are gone however the run ended (the folders of
        # runs of other suites in this prefix may come and go meanwhile).
        where = os.path.join(pkg.dir, "where.txt")
        if os.path.exists(where):
            self.assertFalse(os.path.exists(c_path(read(where).decode("latin-1").rsplit("\\", 1)[0])))
        self.assertEqual({p for p in set(temp_dlls()) - before if not p.startswith(c_path(RUN_FOLDERS))}, set())
        lines = read(calls).decode("latin-1").splitlines() if os.path.exists(calls) else []
        return code, [line.split("|", 1) for line in lines], log_entries(log) if read(log) else []

    def test_hooks_are_called_in_order_around_a_successful_run(self):
        clean("C:\\sxe2e\\hooks")
        code, calls, log = self.run_package(r"""
[[folders]]
path = 'C:\sxe2e\hooks'
[[files]]
source = "a.txt"
folder = 0
[[files]]
source = "b.txt"
folder = 0
""")
        self.assertEqual(code, 0)
        self.assertEqual([c[0] for c in calls], FULL_RUN)
        # Unpacked into a new folder of the run's own, which only administrators can change, gone now.
        where = read(os.path.join(self.pkg_dir, "where.txt")).decode("latin-1")
        folder, name = where.rsplit("\\", 1)
        self.assertRegex(folder, r"^C:\\ProgramData\\sxsetup\\sx[0-9A-F]{8}$")
        self.assertTrue(name.lower().endswith(".dll"))
        self.assertEqual([c[1] for c in calls if c[0] == "GetExtractedFileName"],
                         ["C:\\sxe2e\\hooks\\a.txt", "C:\\sxe2e\\hooks\\b.txt"])
        self.assertEqual(log[-1], COMPLETED)

    def test_a_false_answer_ends_the_setup_quietly_where_it_stands(self):
        for hook, last in [("BeforeExecute", "BeforeExecute"), ("BeforeExtractFiles", "BeforeExtractFiles"),
                           ("AfterExtractFiles", "AfterExtractFiles"), ("BeforeDeleteTempFiles", "BeforeDeleteTempFiles")]:
            clean("C:\\sxe2e\\stop")
            code, calls, log = self.run_package(r"""
[[folders]]
path = 'C:\sxe2e\stop'
[[files]]
source = "a.txt"
folder = 0
""", {"SX_PLUGIN_FALSE": hook})
            self.assertEqual(code, 2, hook)  # quietly, but not as a success
            self.assertEqual(calls[-1][0], last, hook)
            self.assertNotIn("BeforeTerminate", [c[0] for c in calls], hook)
            self.assertEqual(log[-1], "Hidden Message (Client DLL Code 267): \r\n\r\nThe setup was stopped by its "
                                      "client DLL in %s." % hook, hook)
            # What the run had written is undone: the file and its folder.
            self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\stop")), hook)

    def test_before_get_target_folder_chooses_the_folder(self):
        clean("C:\\sxe2e\\chosen")
        code, calls, _ = self.run_package('[[files]]\nsource = "a.txt"\n', {"SX_PLUGIN_FOLDER": "C:\\sxe2e\\chosen"})
        self.assertEqual(code, 0)
        self.assertEqual(read(c_path("C:\\sxe2e\\chosen\\a.txt")), b"file a")
        self.assertEqual([c for c in calls if c[0] == "AfterGetTargetFolder"], [["AfterGetTargetFolder", "C:\\sxe2e\\chosen"]])

    def test_get_extracted_file_name_renames_and_skips_files(self):
        clean("C:\\sxe2e\\renamed")
        name = "SxE2E Renamed%d" % os.getpid()
        code, _, _ = self.run_package(r"""
[uninstall]
register = true
data_folder = 'C:\sxe2e\renamed'
[[folders]]
path = 'C:\sxe2e\renamed'
uninstall = true
[[files]]
source = "a.txt"
folder = 0
[[files]]
source = "b.txt"
folder = 0
""", {"SX_PLUGIN_SKIP": "a.txt", "SX_PLUGIN_RENAME": "b.txt|b-renamed.txt"},
                                      product=name)
        reg_delete(UNINSTALL_KEY + name)
        self.assertEqual(code, 0)
        # Only what was written is recorded for the uninstaller.
        data = read(c_path("C:\\sxe2e\\renamed\\%s.del" % name)).decode("latin-1")
        self.assertIn("[Files]\r\nC:\\sxe2e\\renamed\\b-renamed.txt\r\n", data)
        self.assertNotIn("a.txt", data)
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\renamed\\a.txt")))
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\renamed\\b.txt")))
        # b's data is read from the right place although a's was passed over.
        self.assertEqual(read(c_path("C:\\sxe2e\\renamed\\b-renamed.txt")), b"file b")


class EveryStep(SharedPrefixTest):
    """One run of a package that uses every step with a client DLL; each test checks one step."""
    NAME = "SxE2E Every%d" % os.getpid()
    UNINSTALL = UNINSTALL_KEY + NAME
    COPY_KEY = "HKCU\\Software\\" + NAME

    @classmethod
    def setUpClass(cls):
        marker = read(MARKER)
        for folder in ("every", "every-temp", "every-parts"):
            clean("C:\\sxe2e\\" + folder)
        for key in (cls.UNINSTALL, cls.COPY_KEY):
            cls.addClassCleanup(reg_delete, key)
        pkg = Package("EveryStep", "setup")
        for file_name, data in (("tool.exe", marker), ("scratch.txt", b"temporary"), ("part.exe", marker)):
            pkg.payload(file_name, data)
        exe = pkg.build(r"""
[package]
silent = true
product_name = "%s"
[plugins]
client_dll = "%s"
[command]
path = 'C:\sxe2e\every\tool.exe'
params = "--after-setup"
run = true
wait = true
[uninstall]
register = true
data_folder = 'C:\sxe2e\every'
icon = "tool.exe,0"
previous_versions = ["<ProductName> 0.9"]
[setup]
temp_folder = 1
delete_temp_folder = true
component_folder = 2
delete_components = true
keep_copy_path = 'C:\sxe2e\every\setup-copy.exe'
keep_copy_key = 'Software\<ProductName>'
[[folders]]
path = 'C:\sxe2e\every'
uninstall = true
[[folders]]
path = 'C:\sxe2e\every-temp'
[[folders]]
path = 'C:\sxe2e\every-parts'
[[files]]
source = "tool.exe"
folder = 0
[[files]]
source = "scratch.txt"
folder = 1
[[files]]
source = "part.exe"
folder = 2
""" % (cls.NAME, PLUGIN))
        cls.calls = os.path.join(pkg.dir, "calls.txt")
        env = dict(wine_env(), SX_PLUGIN_LOG=cls.calls)
        log = prepare_log("setup.exe")
        cls.code = run_wine([exe], env=env)
        cls.log = log_entries(log) if read(log) else []

    def every(self, name):
        return c_path("C:\\sxe2e\\every\\" + name)

    def test_the_run_completes(self):
        self.assertEqual(self.code, 0)
        self.assertEqual(self.log[-1], COMPLETED)

    def test_every_hook_is_called_in_order(self):
        self.assertEqual([line.split("|")[0] for line in read(self.calls).decode().splitlines()],
                         # Three files of its own, and the uninstaller that it ships.
                         [h for h in FULL_RUN if h != "GetExtractedFileName"][:8] + ["GetExtractedFileName"] * 4 +
                         [h for h in FULL_RUN if h != "GetExtractedFileName"][8:])

    def test_the_command_runs_with_its_parameters(self):
        self.assertIn(b"--after-setup", read(self.every("tool.exe.ran")))

    def test_the_temporary_folders_files_are_deleted(self):
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\every-temp\\scratch.txt")))

    def test_components_run_and_are_deleted(self):
        self.assertTrue(os.path.exists(c_path("C:\\sxe2e\\every-parts\\part.exe.ran")))
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\every-parts\\part.exe")))

    def test_a_copy_of_the_setup_is_kept_and_recorded(self):
        self.assertTrue(os.path.exists(self.every("setup-copy.exe")))
        self.assertIn("setup-copy.exe", reg_query(self.COPY_KEY, "/ve"))

    def test_the_uninstall_data_and_its_icon_are_written(self):
        data = read(self.every(self.NAME + ".del")).decode("latin-1")
        self.assertIn("[Files]\r\nC:\\sxe2e\\every\\tool.exe\r\n", data)
        self.assertIn("ProgramName=" + self.NAME, data)
        icons = read(c_path(SYSTEM_DIR + "\\qvUninst.dat")).decode("latin-1")
        self.assertIn("[Uninstall Icons]", icons)
        self.assertIn(self.NAME + "=tool.exe,0", icons)

    def test_the_product_is_registered(self):
        self.assertIn(self.NAME, reg_query(self.UNINSTALL, "/v", "DisplayName"))

    def test_programs_are_added_to_the_signature_list(self):
        entries = read_signature_list(read(c_path(SYSTEM_DIR + "\\qvdigsgn.dat")))
        self.assertIn("c:\\sxe2e\\every\\tool.exe", entries)


class ExternalClientDll(SharedPrefixTest):
    def test_a_client_dll_named_with_a_backslash_is_loaded_in_place_and_kept(self):
        stub = program("SX_STUB_EXTERNAL", "build/win32/sxstub_external.exe")
        temp_dirs = glob.glob(os.path.join(drive_c(), "users", "*", "Temp"))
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
        exe = pkg.build(r"""
[package]
silent = true
[plugins]
client_dll = "%s"
[[folders]]
path = 'C:\sxe2e\external'
[[files]]
source = "a.txt"
folder = 0
""" % PLUGIN,
                        stub=stub)
        calls = os.path.join(pkg.dir, "calls.txt")
        env = wine_env()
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


class DialogLibrary(SharedPrefixTest):
    def test_the_packages_dialog_library_is_unpacked_loaded_and_removed(self):
        clean("C:\\sxe2e\\dialogs")
        pkg = Package(self, "setup")
        pkg.payload("a.txt", b"a")
        exe = pkg.build(r"""
[package]
silent = true
[plugins]
dialog_library = "%s"
[[folders]]
path = 'C:\sxe2e\dialogs'
[[files]]
source = "a.txt"
folder = 0
""" % PLUGIN)
        log = prepare_log("setup.exe")
        self.assertEqual(run_wine([exe]), 0)
        self.assertEqual(log_entries(log)[-1], COMPLETED)
        self.assertTrue(os.path.exists(c_path("C:\\sxe2e\\dialogs\\a.txt")))
        self.assertEqual(glob.glob(os.path.join(drive_c(), "users", "*", "Temp", "ResLib.Dll")), [])


class BadInput(SharedPrefixTest):
    def test_a_client_dll_that_cannot_be_loaded_ends_the_run_before_anything(self):
        clean("C:\\sxe2e\\badplugin")
        pkg = Package(self, "setup")
        pkg.payload("a.txt", b"a")
        pkg.payload("not-a-dll.dll", b"just text, not a program")
        exe = pkg.build(r"""
[package]
silent = true
[plugins]
client_dll = "not-a-dll.dll"
[[folders]]
path = 'C:\sxe2e\badplugin'
[[files]]
source = "a.txt"
folder = 0
""")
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
        exe = pkg.build(r"""
[package]
silent = true
[[folders]]
path = 'C:\sxe2e\noresource'
[[files]]
source = "a.txt"
folder = 0
""")
        image, span = bytearray(read(exe)), head_span(exe)
        # The header says a client DLL comes with the package; none does (resealed: as its
        # author would have built it).
        start = image.find(b"\x00\x28\x00\x00\x01\x00\x05\x00a.txt")
        self.assertGreater(start, 0)
        image[start + 1] = 0x29
        with open(exe, "wb") as f:
            f.write(without_checksum(resealed(image, span)))
        log = prepare_log("setup.exe")
        self.assertEqual(run_wine([exe]), 8)
        self.assertEqual(log_entries(log)[-1], ABORTED)
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\noresource")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
