#!/usr/bin/env python3
"""Unattended installs under Wine: packages are built with sxpack at test time, the stub runs
as its own process, and the results are read where Windows keeps them: files on drive C, the
log file, the exit code, the registry."""
import os
import glob
import shutil
import struct
import subprocess
import time
import unittest

ROOT = os.environ.get("SX_ROOT", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
SXPACK = os.environ.get("SX_SXPACK", os.path.join(ROOT, "build/host/sxpack"))
STUB = os.environ.get("SX_STUB", os.path.join(ROOT, "build/win32/sxstub.exe"))
HOLD = os.environ.get("SX_HOLD", os.path.join(ROOT, "build/win32/tests/hold_file.exe"))
WORK = os.environ.get("SX_E2E_DIR", os.path.join(ROOT, "build/win32/e2e"))
SEPARATOR = "\r\n\r\n\r\n" + "*" * 80 + "\r\n"
COMPLETED = "Hidden Message (Setup Message Code 261): \r\n\r\nSetup completed."
ABORTED = "Hidden Message (Setup Message Code 261): \r\n\r\nSetup aborted."


def wine_env(prefix=None):
    # Up first, so that the display it reports exists (ctest may run a suite on its own).
    subprocess.run([os.path.join(ROOT, "scripts/wine-env.sh"), "start"], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    out = subprocess.run([os.path.join(ROOT, "scripts/wine-env.sh"), "env"], capture_output=True, text=True, check=True)
    env = dict(os.environ)
    for line in out.stdout.splitlines():
        for part in line.replace("export ", "").split(" "):
            if "=" in part:
                key, value = part.split("=", 1)
                env[key] = value.strip("'")
    if prefix:
        env["WINEPREFIX"] = prefix
    return env


ENV = wine_env()
DRIVE_C = os.path.join(ENV["WINEPREFIX"], "drive_c")


def win_path(path):
    """The Unix path as Wine's drive Z sees it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def c_path(path):
    """A path on drive C as Linux sees it, from its Windows form."""
    assert path[:3].upper() == "C:\\"
    return os.path.join(DRIVE_C, *path[3:].split("\\"))


def run_wine(args, env=ENV, timeout=120):
    proc = subprocess.run([os.path.join(ROOT, "scripts/wine-run.sh")] + args, env=env, timeout=timeout,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc.returncode


class Package:
    """A manifest and its payload in a folder of the test's, built into a setup program."""

    def __init__(self, test, name):
        self.dir = os.path.join(WORK, test.id().split(".")[-1], name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.name = name

    def payload(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def build(self, manifest, module_only=False, stub=STUB):
        with open(os.path.join(self.dir, "manifest.toml"), "w") as f:
            f.write(manifest)
        out = os.path.join(self.dir, self.name + (".dll" if module_only else ".exe"))
        cmd = [SXPACK, "-q", "build", os.path.join(self.dir, "manifest.toml"), "-o", out, "--stub", stub]
        if module_only:
            cmd.append("--module-only")
        subprocess.run(cmd, check=True)
        return out


def prepare_log(program_name):
    """The log is written only over a file that exists: make one."""
    path = os.path.join(DRIVE_C, os.path.splitext(program_name)[0] + ".log")
    with open(path, "wb"):
        pass
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def log_entries(path):
    """The entries of a log, without its dated header."""
    text = read(path).decode("latin-1")
    assert text.startswith("Created on "), text[:40]
    return text.split(SEPARATOR)[1:]


def build_with_empty_message_table(pkg, silent, texts=0):
    """A setup program whose message table holds only its first Texts texts (of 22): an
    invalid package."""
    exe = pkg.build('[package]\nsilent = %s\nsetup_name = "MARKER-SETUP"\n[[folders]]\npath = "C:\\\\sxe2e\\\\damaged"\n'
                    '[[files]]\nsource = "a.txt"\nfolder = 0\n' % ("true" if silent else "false"))
    image = bytearray(read(exe))
    # The message table is one length-prefixed text that starts with text 0.
    at = image.find(b"MARKER-SETUP\r\n")
    assert at > 2, "text 0 not found in the program"
    image[at - 2:at] = struct.pack("<H", len("MARKER-SETUP\r\n") if texts else 0)
    assert texts in (0, 1)
    with open(exe, "wb") as f:
        f.write(image)
    return exe


def clean(windows_folder):
    shutil.rmtree(c_path(windows_folder), ignore_errors=True)


class SilentInstall(unittest.TestCase):
    def install(self, package_manifest, files, name="setup", args=(), env=None):
        pkg = Package(self, name)
        for file_name, data in files.items():
            pkg.payload(file_name, data)
        exe = pkg.build(package_manifest)
        log = prepare_log(os.path.basename(exe))
        code = run_wine([exe] + list(args), env=dict(ENV, **(env or {})))
        return code, log_entries(log) if read(log) else [], exe

    def test_clean_install_writes_every_file_and_logs_completion(self):
        clean("C:\\sxe2e\\clean")
        big = bytes((i * 7 + (i >> 10)) & 0xFF for i in range(300000))
        code, log, _ = self.install("""
[package]
setup_name = "E2E Setup"
product_name = "E2E"
silent = true
[[folders]]
path = "C:\\\\sxe2e\\\\clean"
[[folders]]
path = "C:\\\\sxe2e\\\\clean\\\\sub\\\\deeper"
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
"3" = "Welcome to <SetupName> for <ProductName>.\\nGo on."
""", {"big.bin": big, "empty.txt": b"", "plain.txt": b"stored as it is\r\n"})
        self.assertEqual(code, 0)
        self.assertEqual(read(c_path("C:\\sxe2e\\clean\\big.bin")), big)
        self.assertEqual(read(c_path("C:\\sxe2e\\clean\\empty.txt")), b"")
        self.assertEqual(read(c_path("C:\\sxe2e\\clean\\sub\\deeper\\plain.txt")), b"stored as it is\r\n")
        self.assertEqual(log, [
            "Hidden Message (Welcome Message Code 262): \r\n\r\nWelcome to E2E Setup for E2E.\r\nGo on.",
            "Hidden Message (Setup Message Code 261): \r\n\r\nSetup completed.",
        ])

    def test_a_message_table_without_all_its_texts_is_an_invalid_package(self):
        for texts in (0, 1):
            pkg = Package(self, "setup")
            pkg.payload("a.txt", b"a")
            exe = build_with_empty_message_table(pkg, silent=True, texts=texts)
            log = prepare_log("setup.exe")
            self.assertEqual(run_wine([exe]), 8, texts)
            self.assertEqual(log_entries(log), ["Error (Initialization Code 258): \r\n\r\nError", ABORTED], texts)
            self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\damaged")))

    def test_folder_that_cannot_be_created_ends_the_run_with_8(self):
        clean("C:\\sxe2e\\blocked")
        os.makedirs(c_path("C:\\sxe2e\\blocked"))
        with open(c_path("C:\\sxe2e\\blocked\\file"), "wb") as f:
            f.write(b"a file where a folder should go")
        code, log, _ = self.install("""
[package]
silent = true
[[folders]]
path = "C:\\\\sxe2e\\\\blocked\\\\file\\\\sub"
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
        code, log, _ = self.install("""
[package]
silent = true
[[folders]]
path = "C:\\\\sxe2e\\\\dirtarget"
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
        self.assertEqual(read(c_path("C:\\sxe2e\\dirtarget\\first.txt")), b"1")
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\dirtarget\\never.txt")))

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
        dll = pkg.build('[package]\nsilent = true\n[[folders]]\npath = "C:\\\\sxe2e\\\\module"\n'
                        '[[files]]\nsource = "a.txt"\nfolder = 0\n', module_only=True)
        stub_copy = os.path.join(pkg.dir, "runner.exe")
        shutil.copy(STUB, stub_copy)
        log = prepare_log("runner.exe")  # named after the program, not the module
        self.assertEqual(run_wine([stub_copy, "/quiet", win_path(dll)]), 0)
        self.assertEqual(read(c_path("C:\\sxe2e\\module\\a.txt")), b"from the module")
        self.assertEqual(log_entries(log)[-1], "Hidden Message (Setup Message Code 261): \r\n\r\nSetup completed.")

    def test_no_final_message_option(self):
        clean("C:\\sxe2e\\nofinal")
        code, log, _ = self.install('[package]\nsilent = true\nfinal_message = false\n'
                                    '[[folders]]\npath = "C:\\\\sxe2e\\\\nofinal"\n[[files]]\nsource = "a.txt"\nfolder = 0\n',
                                    {"a.txt": b"a"})
        self.assertEqual(code, 0)
        self.assertEqual(log, [])
        self.assertTrue(os.path.exists(c_path("C:\\sxe2e\\nofinal\\a.txt")))

    def test_stamped_files_get_the_package_date(self):
        clean("C:\\sxe2e\\stamp")
        code, _, _ = self.install('[package]\nsilent = true\n[setup]\nfile_stamp = 2009-08-09T12:00:00\n'
                                  '[[folders]]\npath = "C:\\\\sxe2e\\\\stamp"\n[[files]]\nsource = "a.txt"\nfolder = 0\n',
                                  {"a.txt": b"a"})
        self.assertEqual(code, 0)
        expected = time.mktime((2009, 8, 9, 12, 0, 0, 0, 0, -1))
        self.assertEqual(os.stat(c_path("C:\\sxe2e\\stamp\\a.txt")).st_mtime, expected)

    def test_default_folder_relative_to_the_program(self):
        code, _, exe = self.install('[package]\nsilent = true\n[target]\ndefault_folder = "Data"\n'
                                    '[[files]]\nsource = "a.txt"\n', {"a.txt": b"beside the program"})
        self.assertEqual(code, 0)
        self.assertEqual(read(os.path.join(os.path.dirname(exe), "Data", "a.txt")), b"beside the program")

    def test_program_files_are_added_to_the_signature_list(self):
        # A folder of this run's own: paths already in the list would only be refreshed.
        folder = "signed%d" % os.getpid()
        clean("C:\\sxe2e\\" + folder)
        listing = c_path("C:\\windows\\system32\\qvdigsgn.dat")
        before = os.path.getsize(listing) if os.path.exists(listing) else 28
        code, _, _ = self.install('[package]\nsilent = true\n[[folders]]\npath = "C:\\\\sxe2e\\\\%s"\n'
                                  '[[files]]\nsource = "tool.exe"\nfolder = 0\n[[files]]\nsource = "lib.dll"\nfolder = 0\n'
                                  '[[files]]\nsource = "readme.txt"\nfolder = 0\n' % folder,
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
        code, log, _ = self.install('[package]\nsilent = true\n[setup]\nrequire_admin = true\n'
                                    '[[folders]]\npath = "C:\\\\sxe2e\\\\admin"\n[[files]]\nsource = "a.txt"\nfolder = 0\n',
                                    {"a.txt": b"a"})
        self.assertEqual(code, 0)
        self.assertEqual(log, ["Hidden Message (Setup Message Code 261): \r\n\r\nSetup completed."])
        self.assertTrue(os.path.exists(c_path("C:\\sxe2e\\admin\\a.txt")))

    def test_uninstall_registration_and_an_earlier_version_that_stops_an_unattended_setup(self):
        clean("C:\\sxe2e\\prev")
        key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\SxE2E Old"
        try:
            code, _, _ = self.install('[package]\nsilent = true\nproduct_name = "SxE2E Old"\n'
                                      '[uninstall]\nregister = true\ndata_folder = "C:\\\\sxe2e\\\\prev"\n'
                                      '[[folders]]\npath = "C:\\\\sxe2e\\\\prev\\\\app"\nuninstall = true\n'
                                      '[[files]]\nsource = "old.exe"\nfolder = 0\n', {"old.exe": b"MZ old"}, name="old")
            self.assertEqual(code, 0)
            data = read(c_path("C:\\sxe2e\\prev\\SxE2E Old.del")).decode("latin-1")
            self.assertIn("[Files]\r\nC:\\sxe2e\\prev\\app\\old.exe\r\n", data)
            # Parents first: both folders were made for the file.
            self.assertIn("[Folders]\r\nC:\\sxe2e\\prev\r\nC:\\sxe2e\\prev\\app\r\n", data)
            self.assertIn("ProgramName=SxE2E Old", data)
            query = subprocess.run(["wine", "reg", "query", key, "/v", "SilentUninstall"], env=ENV, capture_output=True,
                                   text=True, stdin=subprocess.DEVNULL, timeout=60).stdout
            self.assertIn("qvUninst.exe  /silent \"C:\\sxe2e\\prev\\SxE2E Old.del\" ", query)

            clean("C:\\sxe2e\\new")
            code, log, _ = self.install('[package]\nsilent = true\nproduct_name = "SxE2E New"\n'
                                        '[uninstall]\nprevious_versions = ["SxE2E Old"]\n'
                                        '[[folders]]\npath = "C:\\\\sxe2e\\\\new"\n[[files]]\nsource = "a.txt"\nfolder = 0\n',
                                        {"a.txt": b"a"}, name="new")
            self.assertEqual(code, 8)
            self.assertEqual(log, ["Error (Setup Message Code 262): \r\n\r\nDo you want the setup to remove the existing "
                                   "SxE2E Old from your system before continuing? (recommended)", ABORTED])
            self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\new\\a.txt")))
        finally:
            subprocess.run(["wine", "reg", "delete", key, "/f"], env=ENV, capture_output=True, stdin=subprocess.DEVNULL,
                           timeout=60)

    def test_command_components_temp_files_and_the_kept_copy(self):
        for folder in ("steps", "steps-temp", "steps-components"):
            clean("C:\\sxe2e\\" + folder)
        marker = read(os.environ.get("SX_MARKER", os.path.join(ROOT, "build/win32/tests/marker.exe")))
        key = r"HKCU\Software\SxE2E Steps"
        code, log, _ = self.install("""
[package]
silent = true
product_name = "SxE2E Steps"
[command]
path = "C:\\\\sxe2e\\\\steps\\\\command.exe"
params = "--first --second"
run = true
wait = true
[setup]
temp_folder = 1
delete_temp_folder = true
component_folder = 2
delete_components = true
keep_copy_path = "C:\\\\sxe2e\\\\steps\\\\<ProductName> setup.exe"
keep_copy_key = "Software\\\\<ProductName>"
[[folders]]
path = "C:\\\\sxe2e\\\\steps"
[[folders]]
path = "C:\\\\sxe2e\\\\steps-temp"
[[folders]]
path = "C:\\\\sxe2e\\\\steps-components"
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
        try:
            self.assertEqual(code, 0)
            # The command ran (and was waited for) with its parameters.
            # Separate arguments, as the package wrote them.
            self.assertTrue(read(c_path("C:\\sxe2e\\steps\\command.exe.ran")).endswith(b" --first --second"))
            # The temporary folder's files are gone.
            self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\steps-temp\\scratch.txt")))
            # The component ran hidden, was waited for, and was deleted.
            self.assertTrue(os.path.exists(c_path("C:\\sxe2e\\steps-components\\component.exe.ran")))
            self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\steps-components\\component.exe")))
            # A copy of the setup program, recorded under the user's key.
            copy = c_path("C:\\sxe2e\\steps\\SxE2E Steps setup.exe")
            self.assertTrue(os.path.exists(copy))
            query = subprocess.run(["wine", "reg", "query", key, "/ve"], env=ENV, capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL, timeout=60).stdout
            self.assertIn("C:\\sxe2e\\steps\\SxE2E Steps setup.exe", query)
            self.assertEqual(log[-1], "Hidden Message (Setup Message Code 261): \r\n\r\nSetup completed.")
        finally:
            subprocess.run(["wine", "reg", "delete", key, "/f"], env=ENV, capture_output=True, stdin=subprocess.DEVNULL,
                           timeout=60)

    def test_command_started_without_waiting_or_opened_through_the_shell(self):
        marker = read(os.environ.get("SX_MARKER", os.path.join(ROOT, "build/win32/tests/marker.exe")))
        cases = [("direct", "app.exe", marker, "app.exe.ran"),
                 ("shell", "note.bat", b"@echo opened> C:\\sxe2e\\shell\\note.bat.ran\r\n", "note.bat.ran")]
        for folder, name, content, result in cases:
            clean("C:\\sxe2e\\" + folder)
            code, _, _ = self.install('[package]\nsilent = true\n[command]\npath = "C:\\\\sxe2e\\\\%s\\\\%s"\n'
                                      'params = "--later --twice"\nrun = true\n[[folders]]\npath = "C:\\\\sxe2e\\\\%s"\n'
                                      '[[files]]\nsource = "%s"\nfolder = 0\n' % (folder, name, folder, name),
                                      {name: content}, name="setup-" + folder)
            self.assertEqual(code, 0)
            ran = c_path("C:\\sxe2e\\%s\\%s" % (folder, result))
            deadline = time.time() + 30
            while not os.path.exists(ran) and time.time() < deadline:
                time.sleep(0.2)
            self.assertTrue(os.path.exists(ran), folder)
        self.assertTrue(read(c_path("C:\\sxe2e\\direct\\app.exe.ran")).endswith(b" --later --twice"))

    def test_a_signature_list_that_cannot_be_read_is_left_as_it_is(self):
        listing = c_path("C:\\windows\\system32\\qvdigsgn.dat")
        saved = read(listing) if os.path.exists(listing) else None
        foreign = b"\0\0\0\0" + bytes(range(256)) * 4  # enciphered with some other password
        try:
            with open(listing, "wb") as f:
                f.write(foreign)
            clean("C:\\sxe2e\\foreign")
            code, log, _ = self.install('[package]\nsilent = true\n[[folders]]\npath = "C:\\\\sxe2e\\\\foreign"\n'
                                        '[[files]]\nsource = "tool.exe"\nfolder = 0\n', {"tool.exe": b"MZ"})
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
        key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\SxE2E NoData"
        cases = [("C:\\sxe2e\\nodata\\new\\folder", 0),
                 ("C:\\sxe2e\\nodata\\a file", 8)]  # a file where the folder should be
        try:
            for data_folder, expected in cases:
                clean("C:\\sxe2e\\nodata")
                os.makedirs(c_path("C:\\sxe2e\\nodata"))
                with open(c_path("C:\\sxe2e\\nodata\\a file"), "wb") as f:
                    f.write(b"in the way")
                subprocess.run(["wine", "reg", "delete", key, "/f"], env=ENV, capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=60)
                code, log, _ = self.install('[package]\nsilent = true\nproduct_name = "SxE2E NoData"\n'
                                            '[uninstall]\nregister = true\ndata_folder = "%s"\n'
                                            '[[folders]]\npath = "C:\\\\sxe2e\\\\nodata\\\\app"\nuninstall = true\n'
                                            '[[files]]\nsource = "a.txt"\nfolder = 0\n'
                                            % data_folder.replace("\\", "\\\\"), {"a.txt": b"a"})
                self.assertEqual(code, expected, data_folder)
                registered = subprocess.run(["wine", "reg", "query", key], env=ENV, capture_output=True,
                                            stdin=subprocess.DEVNULL, timeout=60).returncode == 0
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
        finally:
            subprocess.run(["wine", "reg", "delete", key, "/f"], env=ENV, capture_output=True, stdin=subprocess.DEVNULL,
                           timeout=60)

    def test_setup_inf_registry_sections(self):
        clean("C:\\sxe2e\\inf")
        name = "SxE2E Inf%d" % os.getpid()
        vendor = "Software\\SxE2E Vendor%d" % os.getpid()
        inf = ("[HKEY_LOCAL_MACHINE]\r\n"
               "-(uk)%s\\App:Path=<ProgramFilesDir>\\App\r\n"
               "%s\\App:Count=DWORD:$10\r\n"
               "%s\\App:Data=HEX:01,ff,100\r\n"
               "%s\\App:Quoted=\"in quotes\"\r\n"
               "-(uv)%s\\App:Run=C:\\Program Files\\App\\app.exe \"%%1\"\r\n"
               "[HKEY_CURRENT_USER]\r\n"
               "%s:=default text\r\n"
               "-(dk)%s\\Old=\r\n"
               "-(dv)%s:Gone=\r\n"
               "-(dv)%s\\NoSuchKey:X=\r\n") % ((vendor,) * 9)
        for args in (["add", "HKCU\\" + vendor + "\\Old\\Deeper", "/v", "v", "/d", "1", "/f"],
                     ["add", "HKCU\\" + vendor, "/v", "Gone", "/d", "x", "/f"],
                     ["add", "HKCU\\" + vendor, "/v", "Stays", "/d", "y", "/f"]):
            subprocess.run(["wine", "reg"] + args, env=ENV, capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        code, log, _ = self.install('[package]\nsilent = true\nproduct_name = "%s"\n'
                                    '[uninstall]\nregister = true\ndata_folder = "C:\\\\sxe2e\\\\inf"\n'
                                    '[setup]\nsetup_inf = "setup.inf"\n'
                                    '[[folders]]\npath = "C:\\\\sxe2e\\\\inf"\n[[files]]\nsource = "setup.inf"\nfolder = 0\n'
                                    % name, {"setup.inf": inf.encode()})
        hklm = "HKLM\\" + vendor + "\\App"
        try:
            self.assertEqual(code, 0)
            self.assertEqual(log[-1], "Hidden Message (Setup Message Code 261): \r\n\r\nSetup completed.")
            query = subprocess.run(["wine", "reg", "query", hklm], env=ENV, capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL, timeout=60).stdout
            self.assertRegex(query, r"Path\s+REG_SZ\s+C:\\Program Files\\App")
            self.assertRegex(query, r"Count\s+REG_DWORD\s+0x10")
            self.assertRegex(query, r"Data\s+REG_BINARY\s+01FF00")
            self.assertRegex(query, r"Quoted\s+REG_SZ\s+in quotes\s")  # read as the profile functions read it
            self.assertIn('"C:\\Program Files\\App\\app.exe" "%1"', query)
            user = subprocess.run(["wine", "reg", "query", "HKCU\\" + vendor, "/ve"], env=ENV, capture_output=True,
                                  text=True, stdin=subprocess.DEVNULL, timeout=60).stdout
            self.assertIn("default text", user)
            after = subprocess.run(["wine", "reg", "query", "HKCU\\" + vendor, "/s"], env=ENV, capture_output=True,
                                   text=True, stdin=subprocess.DEVNULL, timeout=60).stdout
            self.assertNotIn("\\Old", after)       # the key with its subkeys is gone
            self.assertNotIn("Gone", after)         # the value is gone
            self.assertIn("Stays", after)           # its neighbour is not
            self.assertNotIn("NoSuchKey", after)    # deleting in a missing key creates nothing
            data = read(c_path("C:\\sxe2e\\inf\\%s.del" % name)).decode("latin-1")
            # Deepest key first; a key the setup created stays marked whole ("*") although a value
            # of it was recorded too, so that the uninstaller removes all of it.
            self.assertIn("[Registry]\r\nHKEY_LOCAL_MACHINE\\%s\\App=*\r\nHKEY_LOCAL_MACHINE\\%s=*\r\n"
                          % (vendor, vendor), data)
        finally:
            for key in ("HKLM\\" + vendor, "HKCU\\" + vendor,
                        "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name):
                subprocess.run(["wine", "reg", "delete", key, "/f"], env=ENV, capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=60)

    def test_setup_inf_links_com_servers_attributes_ini_entries_and_deletions(self):
        tag = "%d" % os.getpid()
        clean("C:\\sxe2e\\actions")
        os.makedirs(c_path("C:\\sxe2e\\actions"))
        for name, data in (("old.txt", b"to delete"), ("attr.txt", b"attributes"), ("unreg.dll", b"")):
            with open(c_path("C:\\sxe2e\\actions\\" + name), "wb") as f:
                f.write(data)
        with open(c_path("C:\\sxe2e\\actions\\app.ini"), "wb") as f:
            f.write(b"[Old]\r\nx=1\r\n[Keep]\r\ny=2\r\n")
        com = read(os.environ.get("SX_COM_SERVER", os.path.join(ROOT, "build/win32/tests/sx_com_server.dll")))
        inf = ("[ShellLinks.Programs]\r\n"
               "SxE2E Folder{t}\\App=C:\\sxe2e\\actions\\app.exe<<-start>>;C:\\sxe2e\\actions\\app.ico\r\n"
               "SxE2E Version{t} 2.0=C:\\sxe2e\\actions\\app.exe\r\n"
               "SxE2E Named{t}.lnk=C:\\sxe2e\\actions\\app.exe\r\n"
               "[Register ActiveX]\r\n"
               "C:\\sxe2e\\actions\\server.dll=\r\n"
               "C:\\sxe2e\\actions\\other.dll=0\r\n"
               "C:\\sxe2e\\actions\\failing.dll=\r\n"
               "[File Attributes]\r\n"
               "C:\\sxe2e\\actions\\attr.txt=RH\r\n"
               "C:\\sxe2e\\actions\\missing.txt=R\r\n"
               "[Ini Files]\r\n"
               "C:\\sxe2e\\actions\\app.ini=AppIni\r\n"
               "C:\\sxe2e\\actions\\skipped.ini=\r\n"
               "[AppIni]\r\n"
               "-(ds)Old=\r\n"
               "-(dv)Keep:y=\r\n"
               "Main:Path=<ThisDir>\r\n"
               "[Delete Files]\r\n"
               "C:\\sxe2e\\actions\\old.txt=\r\n"
               "C:\\sxe2e\\actions\\never-there.txt=\r\n").format(t=tag)
        name = "SxE2E Actions" + tag
        code, log, _ = self.install('[package]\nsilent = true\nproduct_name = "%s"\n'
                                    '[uninstall]\nregister = true\ndata_folder = "C:\\\\sxe2e\\\\actions"\n'
                                    '[setup]\nsetup_inf = "setup.inf"\n[[folders]]\npath = "C:\\\\sxe2e\\\\actions"\n'
                                    '[[files]]\nsource = "setup.inf"\nfolder = 0\n[[files]]\nsource = "server.dll"\nfolder = 0\n'
                                    '[[files]]\nsource = "other.dll"\nfolder = 0\n'
                                    '[[files]]\nsource = "failing.dll"\nfolder = 0\n' % name,
                                    {"setup.inf": inf.encode(), "server.dll": com, "other.dll": com, "failing.dll": com})
        try:
            self.assertEqual(code, 0)
            self.assertEqual(log[-1], "Hidden Message (Setup Message Code 261): \r\n\r\nSetup completed.")
            folder = c_path("C:\\sxe2e\\actions")
            # Called with COM initialised, as the system's own registration tool does.
            self.assertEqual(read(os.path.join(folder, "server.dll.registered")), b"COM")
            self.assertEqual(read(os.path.join(folder, "other.dll.unregistered")), b"COM")
            failures = [e for e in log if e.startswith("Hidden Message (Register ActiveX Code 266): ")]
            self.assertEqual(len(failures), 1, log)
            self.assertIn("C:\\sxe2e\\actions\\failing.dll", failures[0])
            self.assertFalse(os.path.exists(os.path.join(folder, "old.txt")))
            ini = read(os.path.join(folder, "app.ini")).decode("latin-1")
            self.assertNotIn("[Old]", ini)
            self.assertNotIn("y=2", ini)
            self.assertIn("Path=<ThisDir>", ini)
            self.assertFalse(os.path.exists(os.path.join(folder, "skipped.ini")))
            attrs = subprocess.run(["wine", "cmd", "/c", "attrib", "C:\\sxe2e\\actions\\attr.txt"], env=ENV,
                                   capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60).stdout
            self.assertIn("R", attrs.split("C:")[0])
            self.assertIn("H", attrs.split("C:")[0])
            # The links, in the all-users programs folder.
            links = glob.glob(os.path.join(DRIVE_C, "ProgramData", "**", "Programs", "SxE2E Folder" + tag, "App.lnk"),
                              recursive=True)
            self.assertEqual(len(links), 1, links)
            # A name with a dot in it still gets ".lnk"; one that ends in it keeps it once.
            programs = os.path.dirname(os.path.dirname(links[0]))
            self.assertTrue(os.path.isfile(os.path.join(programs, "SxE2E Version%s 2.0.lnk" % tag)))
            self.assertTrue(os.path.isfile(os.path.join(programs, "SxE2E Named%s.lnk" % tag)))
            if shutil.which("lnkinfo"):
                info = subprocess.run(["lnkinfo", links[0]], capture_output=True, text=True).stdout
                self.assertIn("C:\\sxe2e\\actions\\app.exe", info)
                self.assertIn("-start", info)
                self.assertIn("C:\\sxe2e\\actions\\app.ico", info)
            data = read(os.path.join(folder, name + ".del")).decode("latin-1")
            self.assertIn("App.lnk", data)
            self.assertIn("SxE2E Folder" + tag + "\r\n", data)
        finally:
            for pattern in ("SxE2E Folder" + tag, "SxE2E Version" + tag + " 2.0.lnk", "SxE2E Named" + tag + ".lnk"):
                for path in glob.glob(os.path.join(DRIVE_C, "ProgramData", "**", pattern), recursive=True):
                    shutil.rmtree(path, ignore_errors=True) if os.path.isdir(path) else os.remove(path)
            subprocess.run(["wine", "reg", "delete",
                            "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name, "/f"],
                           env=ENV, capture_output=True, stdin=subprocess.DEVNULL, timeout=60)

    def test_a_malformed_inf_line_fails_the_setup(self):
        too_long = ",".join(["00"] * 2050)
        for line in (b"Software\\SxE2E Bad=C:\\App", b"Software\\SxE2E Bad:Data=HEX:" + too_long.encode(),
                     b"-(dk)=", b"-(dk)\\="):
            clean("C:\\sxe2e\\badinf")
            code, log, _ = self.install('[package]\nsilent = true\n[setup]\nsetup_inf = "setup.inf"\n'
                                        '[[folders]]\npath = "C:\\\\sxe2e\\\\badinf"\n'
                                        '[[files]]\nsource = "setup.inf"\nfolder = 0\n',
                                        {"setup.inf": b"[HKEY_CURRENT_USER]\r\n" + line + b"\r\n"})
            self.assertEqual(code, 8, line)
            self.assertEqual(log[-1], ABORTED)
        # The root that an empty key names is still there, with its keys.
        query = subprocess.run(["wine", "reg", "query", "HKCU\\Software"], env=ENV, capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(query.returncode, 0)

    def test_a_stored_name_with_sub_folders_installs_and_its_folders_are_recorded(self):
        clean("C:\\sxe2e\\subnames")
        name = "SxE2E Subnames%d" % os.getpid()
        try:
            code, log, _ = self.install('[package]\nsilent = true\nproduct_name = "%s"\n'
                                        '[uninstall]\nregister = true\ndata_folder = "C:\\\\sxe2e\\\\subnames"\n'
                                        '[[folders]]\npath = "C:\\\\sxe2e\\\\subnames\\\\app"\nuninstall = true\n'
                                        '[[files]]\nsource = "tool.txt"\nname = "bin\\\\x86\\\\tool.txt"\nfolder = 0\n'
                                        % name, {"tool.txt": b"deep"})
            self.assertEqual(code, 0, log)
            self.assertEqual(read(c_path("C:\\sxe2e\\subnames\\app\\bin\\x86\\tool.txt")), b"deep")
            data = read(c_path("C:\\sxe2e\\subnames\\%s.del" % name)).decode("latin-1")
            self.assertIn("[Files]\r\nC:\\sxe2e\\subnames\\app\\bin\\x86\\tool.txt\r\n", data)
            self.assertIn("C:\\sxe2e\\subnames\\app\r\nC:\\sxe2e\\subnames\\app\\bin\r\n"
                          "C:\\sxe2e\\subnames\\app\\bin\\x86\r\n", data)
        finally:
            subprocess.run(["wine", "reg", "delete",
                            "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name, "/f"],
                           env=ENV, capture_output=True, stdin=subprocess.DEVNULL, timeout=60)

    def test_default_folder_with_a_macro(self):
        clean("C:\\sxe2e\\macro")
        code, _, _ = self.install('[package]\nsilent = true\n[target]\ndefault_folder = "<WindowsDir>\\\\..\\\\sxe2e\\\\macro"\n'
                                  '[[files]]\nsource = "a.txt"\n', {"a.txt": b"in the default folder"})
        self.assertEqual(code, 0)
        self.assertEqual(read(c_path("C:\\sxe2e\\macro\\a.txt")), b"in the default folder")


class EarlyEnd(unittest.TestCase):
    def test_a_failed_run_skips_the_steps_of_a_good_run_and_still_cleans_up(self):
        for folder in ("early", "early-temp", "early-parts"):
            clean("C:\\sxe2e\\" + folder)
        os.makedirs(c_path("C:\\sxe2e\\early\\blocked.txt"))  # a folder where the last file goes
        marker = read(os.environ.get("SX_MARKER", os.path.join(ROOT, "build/win32/tests/marker.exe")))
        key = r"HKCU\Software\SxE2E Early"
        code, log, _ = self.install("""
[package]
silent = true
product_name = "SxE2E Early"
[command]
path = "C:\\\\sxe2e\\\\early\\\\command.exe"
run = true
[setup]
temp_folder = 1
delete_temp_folder = true
component_folder = 2
keep_copy_path = "C:\\\\sxe2e\\\\early\\\\setup copy.exe"
keep_copy_key = "Software\\\\SxE2E Early"
[[folders]]
path = "C:\\\\sxe2e\\\\early"
[[folders]]
path = "C:\\\\sxe2e\\\\early-temp"
[[folders]]
path = "C:\\\\sxe2e\\\\early-parts"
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
        query = subprocess.run(["wine", "reg", "query", key], env=ENV, capture_output=True, stdin=subprocess.DEVNULL,
                               timeout=60)
        self.assertNotEqual(query.returncode, 0, "the kept copy's key was written")
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\early-temp\\scratch.txt")), "a temporary file was left")

    def install(self, *args, **kwargs):
        return SilentInstall.install(self, *args, **kwargs)


class LoadingCode(unittest.TestCase):
    def test_a_dll_planted_beside_the_program_is_not_loaded(self):
        helper = os.environ.get("SX_LOAD_BY_NAME", os.path.join(ROOT, "build/win32/tests/planting/load_by_name.exe"))
        self.assertTrue(os.path.exists(os.path.join(os.path.dirname(helper), "version.dll")))
        # Without the restriction the system takes the planted one: the test can see it.
        self.assertEqual(run_wine([helper, "version.dll"]), 0)
        # With it, the system's own.
        self.assertEqual(run_wine([helper, "version.dll", "restrict"]), 1)


SIGNATURE_PASSWORD = os.environ.get("SX_SIGNATURE_PASSWORD", "sxSignatureList1")


def blowfish_cbc(data, decrypt=False):
    """Blowfish-CBC with a zero vector by OpenSSL, keyed with the signature-list password."""
    cmd = ["openssl", "enc", "-d" if decrypt else "-e", "-bf-cbc", "-provider", "legacy", "-provider", "default",
           "-K", SIGNATURE_PASSWORD.encode().hex(), "-iv", "0" * 16, "-nopad"]
    return subprocess.run(cmd, input=data, capture_output=True, check=True).stdout


def read_signature_list(container):
    """key -> (size, digest) of a signature list file."""
    header_length = struct.unpack_from("<i", container, 0)[0]
    plain = blowfish_cbc(container[4 + header_length:], decrypt=True)
    assert plain[-20:-4] == SIGNATURE_PASSWORD.encode()[:16].ljust(16, b"\0"), "check block"
    at = 40
    count = struct.unpack_from("<i", plain, at)[0]
    at += 4
    entries = {}
    for _ in range(count):
        length = struct.unpack_from("<i", plain, at)[0]
        key = plain[at + 4:at + 4 + length].decode("latin-1")
        at += 4 + length
        size = struct.unpack_from("<i", plain, at)[0]
        digest = plain[at + 4:at + 20]
        at += 4 + 16 + 1 + 40
        entries[key] = (size, digest)
    return entries


def expected_failure_text(path):
    return ("Cannot write to the file:\r\n\"" + path + "\"\r\n\r\nPossible reasons:\r\n"
            "1. The disk is full or cannot be reached.\r\n2. The file is in use by the system or by another program.\r\n"
            "3. The setup's data is damaged.\r\n\r\nIf the disk can be reached and has enough free space, restart the "
            "computer and try again. If the problem persists, please contact the product's vendor.")


if __name__ == "__main__":
    unittest.main(verbosity=2)
