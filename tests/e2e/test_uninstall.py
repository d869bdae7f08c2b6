#!/usr/bin/env python3
"""The whole lifecycle under Wine: a product installed by the stub, then removed by the
uninstaller that its package shipped, started the way the system's list of installed programs
starts it (the registered command line, handed to CreateProcess as it stands). Results are read
where Windows keeps them: drive C, the registry, the signature list, the log and the exit code."""
import hashlib
import os
import re
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from gui import Setup, TGuiMachine, control  # noqa: E402
from harness import (HOLD, ROOT, ID_TEXT, IDNO, IDOK, IDYES, MARKER, PROGRAM_FILES, SEPARATOR, SYSTEM_DIR,  # noqa: E402
                     UNINSTALL_KEY, WIN64, Package, all_log_entries, quiet_uninstall_string,
                     TMachine, crlf, read, read_signature_list, wait_for, write)
from harness import program as built_program  # noqa: E402

RUN_REGISTERED = built_program("SX_RUN_REGISTERED", "build/win32/tests/run_registered.exe")
UNINSTALLER = SYSTEM_DIR + "\\qvUninst.exe"

# A product with files in a sub-folder, a link, registry keys and a value, an uninstall icon
# entry and a command to run afterwards.
MANIFEST = r"""
[package]
silent = true
product_name = "{name}"
version = "{version}"
publisher = "Sx Test Makers"
[setup]
setup_inf = "setup.inf"
[uninstall]
register = true
data_folder = 'C:\sxun\{tag}\data'
icon = 'C:\sxun\{tag}\app\app.exe,0'
after_command = 'C:\sxun\tools\after.exe'
after_params = "/done {tag}"
previous_versions = [{previous}]
[[folders]]
path = 'C:\sxun\{tag}\app'
uninstall = true
[[files]]
source = "app.exe"
folder = 0
[[files]]
source = "lib.dll"
folder = 0
[[files]]
source = "guide.txt"
name = 'docs\guide.txt'
folder = 0
[[files]]
source = "setup.inf"
folder = 0
"""
INF = r"""
    [HKEY_CURRENT_USER]
    -(uk)Software\SxU {tag}\App\Options:Path=C:\sxun\{tag}\app
    -(uv)Software\SxU Shared {tag}:Setting=1
    -(uv)Software\SxU Shared {tag}:Second=2
    [ShellLinks.Programs]
    SxU {tag}\App=C:\sxun\{tag}\app\app.exe
    """
FILES = {"app.exe": b"MZ app", "lib.dll": b"MZ lib", "guide.txt": b"read me"}


class Lifecycle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A virtual desktop of its own: its screenshots show this test's windows only.
        cls.machine = TGuiMachine("uninstall", desktop="sxuninst")
        tools = cls.machine.c("C:\\sxun\\tools")
        os.makedirs(tools, exist_ok=True)
        shutil.copy(MARKER, os.path.join(tools, "after.exe"))

    @classmethod
    def tearDownClass(cls):
        cls.machine.close()

    def c(self, path):
        return self.machine.c(path)

    def run_from_cmd(self, command_line):
        """Runs a registered command line as a management agent does: as a line of a batch file
        of the system's own cmd, 64-bit on 64-bit Windows. The window watcher that starts it is a
        32-bit program, for which System32 is the 32-bit folder: it reaches the 64-bit cmd through
        Sysnative (the batch file says which cmd ran it)."""
        with open(self.c("C:\\sxun\\registered.bat"), "w", newline="") as f:
            f.write("@echo cmd=%%PROCESSOR_ARCHITECTURE%%\r\n@%s\r\n@exit /b %%errorlevel%%\r\n" % command_line)
        cmd = "C:\\windows\\Sysnative\\cmd.exe" if WIN64 else "C:\\windows\\system32\\cmd.exe"
        result = self.machine.run([cmd, "/c", "C:\\sxun\\registered.bat"])
        self.assertIn("cmd=AMD64" if WIN64 else "cmd=x86", result.stdout)
        return result

    def key_exists(self, key):
        return self.machine.reg_query(key) is not None

    def install(self, tag, name=None, version="1.0", previous="", files=None, silent=True, machine=None):
        """A real install by the stub: the product's files, links, keys and registration."""
        machine = machine or self.machine
        name = name or "SxU " + tag
        pkg = Package(self, tag + version)
        for file_name, data in dict(FILES, **(files or {})).items():
            pkg.payload(file_name, data)
        pkg.payload("setup.inf", crlf(INF.format(tag=tag)))
        manifest = MANIFEST.format(name=name, version=version, tag=tag, previous=previous)
        for file_name in files or {}:
            manifest += """
[[files]]
source = "%s"
folder = 0
""" % file_name
        if not silent:
            manifest = manifest.replace("silent = true", "silent = false")
        exe = pkg.build(manifest)
        shutil.copy(exe, machine.c("C:\\setup.exe"))
        if silent:
            self.assertEqual(machine.run(["C:\\setup.exe"]).returncode, 0)
        # The user's own: a file in the program folder and a folder of theirs with a file.
        return name

    def add_user_files(self, tag):
        os.makedirs(self.c("C:\\sxun\\%s\\app\\mine" % tag), exist_ok=True)
        for path in ("C:\\sxun\\%s\\app\\notes.txt" % tag, "C:\\sxun\\%s\\app\\mine\\own.txt" % tag):
            with open(self.c(path), "wb") as f:
                f.write(b"the user's")

    def links(self, tag):
        return self.c("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\SxU " + tag)

    def assertRemoved(self, tag, name):
        app = "C:\\sxun\\%s\\app" % tag
        for path in ("app.exe", "lib.dll", "setup.inf", "docs\\guide.txt", "docs"):
            self.assertFalse(os.path.exists(self.c(app + "\\" + path)), path)
        self.assertFalse(os.path.exists(self.links(tag)), "the link and its folder")
        self.assertFalse(os.path.exists(self.c("C:\\sxun\\%s\\data\\%s.del" % (tag, name))), "the data file")
        self.assertFalse(self.key_exists("HKCU\\Software\\SxU " + tag), "the keys the setup made")
        self.assertFalse(self.key_exists(UNINSTALL_KEY + name), "the registration")
        shared = self.machine.reg_query("HKCU\\Software\\SxU Shared " + tag) or ""
        self.assertNotIn("Setting", shared)  # the values it wrote, each of them
        self.assertNotIn("Second", shared)
        self.assertIn("Other", shared)       # and not its neighbour in a key it did not make
        self.assertNotIn(name, read(self.c(SYSTEM_DIR + "\\qvUninst.dat")).decode("latin-1"))
        entries = read_signature_list(read(self.c(SYSTEM_DIR + "\\qvdigsgn.dat")))
        for program in ("app.exe", "lib.dll"):
            self.assertNotIn(("%s\\%s" % (app, program)).lower(), entries)
        self.assertIn(UNINSTALLER.lower(), entries, "the shared uninstaller stays listed")
        self.assertTrue(wait_for(self.c("C:\\sxun\\tools\\after.exe.ran")), "the command afterwards ran")
        self.assertIn("/done " + tag, read(self.c("C:\\sxun\\tools\\after.exe.ran")).decode("latin-1"))
        os.remove(self.c("C:\\sxun\\tools\\after.exe.ran"))

    def prepare(self, tag):
        shutil.rmtree(self.c("C:\\sxun\\" + tag), ignore_errors=True)
        self.machine.reg("add", "HKCU\\Software\\SxU Shared " + tag, "/v", "Other", "/d", "stays", "/f")

    def test_the_registration_holds_what_the_systems_list_shows(self):
        self.prepare("listed")
        name = self.install("listed")
        registration = self.machine.reg_query(UNINSTALL_KEY + name)
        for value in ("DisplayName", "UninstallString", "SilentUninstall", "DisplayIcon", "InstallLocation",
                      "EstimatedSize", "NoModify", "NoRepair"):
            self.assertIn(value, registration)
        self.assertIn("C:\\sxun\\listed\\app\\app.exe", registration)  # its icon: the product's program
        self.assertRegex(registration, r"Publisher\s+REG_SZ\s+Sx Test Makers")
        self.assertRegex(registration, r"DisplayVersion\s+REG_SZ\s+\S+")
        # From the version "1.0"; the date of the install; no address that the manifest did not give.
        self.assertRegex(registration, r"VersionMajor\s+REG_DWORD\s+0x1\s")
        self.assertRegex(registration, r"VersionMinor\s+REG_DWORD\s+0x0\s")
        self.assertRegex(registration, r"InstallDate\s+REG_SZ\s+%s" % time.strftime("%Y%m%d"))
        for value in ("URLInfoAbout", "HelpLink", "Contact", "Comments"):
            self.assertNotIn(value, registration)
        entries = read_signature_list(read(self.c(SYSTEM_DIR + "\\qvdigsgn.dat")))
        self.assertIn("c:\\sxun\\listed\\app\\app.exe", entries)
        self.assertIn("exit=0", self.machine.run([RUN_REGISTERED, name, "SilentUninstall"]).stdout)

    def test_the_quiet_uninstall_string_works_from_the_systems_own_command_processor(self):
        # What a management agent does with the registered command: run it as a command line,
        # here from the system's cmd, which is a 64-bit program on 64-bit Windows (and a 32-bit
        # one on 32-bit Windows): it finds the uninstaller where the setup put it.
        self.prepare("agent")
        name = self.install("agent")
        quiet = quiet_uninstall_string(self.machine.reg_query(UNINSTALL_KEY + name))
        self.assertTrue(quiet.lower().startswith(SYSTEM_DIR.lower() + "\\qvuninst.exe /s "), quiet)
        result = self.run_from_cmd(quiet)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertRemoved("agent", name)

    def test_the_readmes_first_package_is_removed_by_its_registered_command(self):
        # Exactly as the README writes it: no data folder, the files in the chosen folder. The
        # data file goes into the product's folder, and the registered command finds it from
        # anywhere.
        readme = read(os.path.join(ROOT, "README.md")).decode("utf-8")
        manifest = re.search(r"## A first package\n\nA manifest and the files it names:\n\n((?:    .*\n|\n)+)",
                             readme).group(1)
        manifest = "\n".join(line[4:] for line in manifest.splitlines())
        self.assertIn('product_name = "Hello"', manifest)
        pkg = Package(self, "hello")
        pkg.payload("hello.txt", b"Hello")
        shutil.copy(pkg.build(manifest), self.c("C:\\hello.exe"))
        self.assertEqual(self.machine.run(["C:\\hello.exe", "/S"]).returncode, 0)
        folder = PROGRAM_FILES + "\\Hello"
        self.assertEqual(read(self.c(folder + "\\hello.txt")), b"Hello")
        registration = self.machine.reg_query(UNINSTALL_KEY + "Hello")
        self.assertIn('"%s\\Hello.del"' % folder, quiet_uninstall_string(registration))
        result = self.run_from_cmd(quiet_uninstall_string(registration))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertFalse(os.path.exists(self.c(folder)))
        self.assertIsNone(self.machine.reg_query(UNINSTALL_KEY + "Hello"))

    def test_a_product_whose_files_or_data_file_are_gone_is_removed_and_unregistered(self):
        # Deleted by hand first: the files and folders, then also the data file. What is left
        # goes, the registration with it; the run ends with 0 and the log says what was gone.
        for tag, data_too in (("gonefiles", False), ("gonedata", True)):
            with self.subTest(tag):
                self.prepare(tag)
                name = self.install(tag)
                quiet = quiet_uninstall_string(self.machine.reg_query(UNINSTALL_KEY + name))
                shutil.rmtree(self.c("C:\\sxun\\%s\\app" % tag))
                if data_too:
                    os.remove(self.c("C:\\sxun\\%s\\data\\%s.del" % (tag, name)))
                result = self.run_from_cmd(quiet + " /LOG=C:\\sxun\\%s.log" % tag)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertFalse(self.key_exists(UNINSTALL_KEY + name), "the registration")
                log = "".join(all_log_entries(self.c("C:\\sxun\\%s.log" % tag)))
                if data_too:
                    self.assertIn("The uninstall data file \"C:\\sxun\\%s\\data\\%s.del\" is gone" % (tag, name), log)
                else:
                    self.assertFalse(self.key_exists("HKCU\\Software\\SxU " + tag), "the keys the setup made")
                    self.assertFalse(os.path.exists(self.c("C:\\sxun\\%s\\data" % tag)))
                    self.assertIn("4 of its files were gone already.", log)

    def test_uninstall_string_as_the_system_starts_it_removes_what_the_setup_made(self):
        self.prepare("gui")
        name = self.install("gui", files={"tool.exe": b"MZ tool"})
        self.add_user_files("gui")
        # No: nothing goes, the uninstaller ends with 1.
        run = Setup(self, RUN_REGISTERED, args=[name])
        question = run.wait("Uninstall " + name)
        self.assertEqual(control(question, ID_TEXT)["text"], "Do you want to remove %s from your system?" % name)
        run.click("Uninstall " + name, IDNO)
        self.assertEqual(run.proc.wait(timeout=60), 1)
        self.assertTrue(os.path.exists(self.c("C:\\sxun\\gui\\app\\app.exe")))

        run = Setup(self, RUN_REGISTERED, args=[name])
        run.wait("Uninstall " + name)
        run.click("Uninstall " + name, IDYES)
        notice = run.wait("Information", 60000)
        text = control(notice, ID_TEXT)["text"]
        self.assertTrue(text.startswith(name + " was removed from your system"), text)
        self.assertIn("C:\\sxun\\gui\\app (holds files that the setup did not install)", text)
        run.click("Information", IDOK)
        self.assertEqual(run.proc.wait(timeout=60), 0)
        self.assertRemoved("gui", name)
        self.assertFalse(os.path.exists(self.c("C:\\sxun\\gui\\app\\tool.exe")))
        # What the user added stays, and so do the folders that hold it.
        self.assertEqual(read(self.c("C:\\sxun\\gui\\app\\notes.txt")), b"the user's")
        self.assertEqual(read(self.c("C:\\sxun\\gui\\app\\mine\\own.txt")), b"the user's")

    def test_silent_uninstall_shows_nothing_and_ends_with_0(self):
        self.prepare("quiet")
        name = self.install("quiet")
        log = self.c("C:\\qvUninst.log")
        open(log, "wb").close()
        # A window would wait for an answer that never comes: the run would not end by itself.
        result = self.machine.run([RUN_REGISTERED, name, "SilentUninstall"])
        self.assertIn("exit=0", result.stdout)
        self.assertRemoved("quiet", name)
        # Everything the setup made folder by folder is gone: the program folder held nothing else.
        self.assertFalse(os.path.exists(self.c("C:\\sxun\\quiet\\app")))
        entries = read(log).decode("latin-1").split(SEPARATOR)[1:]
        self.assertEqual(len(entries), 1, entries)
        self.assertTrue(entries[0].startswith("Hidden Message (Uninstall Message Code 271): \r\n\r\n%s was removed"
                                              % name), entries)

    def test_the_setups_switches_where_they_make_sense(self):
        self.prepare("switched")
        name = self.install("switched")
        data = "C:\\sxun\\switched\\data\\%s.del" % name
        shutil.rmtree(self.c("C:\\sxun\\logs"), ignore_errors=True)
        # The help, unattended: no window to wait at, the text in the log, nothing removed.
        result = self.machine.run([UNINSTALLER, "/S", "/?", "/LOG=C:\\sxun\\logs\\help.log"], timeout=60)
        self.assertEqual(result.returncode, 0)
        self.assertIn("Usage: qvUninst [switches] DATAFILE", read(self.c("C:\\sxun\\logs\\help.log")).decode("latin-1"))
        self.assertTrue(os.path.exists(self.c("C:\\sxun\\switched\\app\\app.exe")))
        # /S and a log of the command line's, made with its folder; a setup's switch that has no
        # use here is named.
        log = "C:\\sxun\\logs\\deep\\uninstall.log"
        result = self.machine.run([UNINSTALLER, "/S", "/LOG=" + log, "/DIR=C:\\sxun\\elsewhere", "/NORESTART", data], timeout=60)
        self.assertEqual(result.returncode, 0)
        entries = read(self.c(log)).decode("latin-1").split(SEPARATOR)[1:]
        self.assertEqual(len(entries), 2, entries)
        self.assertIn("has no use for were ignored: /DIR=", entries[0])
        self.assertIn("%s was removed from your system" % name, entries[1])
        self.assertRemoved("switched", name)

    def test_an_upgrade_removes_the_earlier_version_for_real(self):
        self.prepare("up")
        name = self.install("up", name="SxU Upgrade", files={"old.txt": b"version 1 only"})
        self.assertTrue(os.path.exists(self.c("C:\\sxun\\up\\app\\old.txt")))
        self.install("up", name="SxU Upgrade", version="2.0", previous='"<ProductName>"', files={"new.txt": b"2"},
                     silent=False)
        setup = Setup(self, "C:\\setup.exe")
        question = setup.wait("Setup")
        self.assertIn("remove the existing SxU Upgrade", control(question, ID_TEXT)["text"])
        setup.click("Setup", IDYES)
        self.assertEqual(setup.finish("Setup completed."), 0)
        self.assertTrue(wait_for(self.c("C:\\sxun\\tools\\after.exe.ran")), "version 1's uninstall ran")
        os.remove(self.c("C:\\sxun\\tools\\after.exe.ran"))
        self.assertFalse(os.path.exists(self.c("C:\\sxun\\up\\app\\old.txt")), "version 1 is gone")
        self.assertEqual(read(self.c("C:\\sxun\\up\\app\\new.txt")), b"2")
        self.assertEqual(read(self.c("C:\\sxun\\up\\app\\app.exe")), b"MZ app")
        data = read(self.c("C:\\sxun\\up\\data\\SxU Upgrade.del")).decode("latin-1")
        self.assertIn("new.txt", data)
        self.assertNotIn("old.txt", data)
        self.assertTrue(self.key_exists(UNINSTALL_KEY + name), "version 2 is registered")

    # A product installed again: over itself, into another folder, as a later or an earlier
    # version, under another name. Its data file lies in its folder and moves with it.
    FOUND_MANIFEST = r"""
[package]
silent = true
product_name = "{name}"
version = "{version}"
{package}
[target]
default_folder = 'C:\sxun\found\{tag}\first'
[setup]
{setup}
[uninstall]
register = true
icon = 'C:\sxun\found\{tag}\first\app.exe,0'
[[files]]
source = "app.exe"
[[files]]
source = "guide.txt"
name = 'docs\guide.txt'
"""
    OLD_FILE = """
[[files]]
source = "old.txt"
name = 'old\\old.txt'
"""
    CODE = "{0F3A6C2E-5B1D-4E8A-9C47-2D6B8E1F0A93}"

    BROWSED = """
[messages]
"3" = ""
"5" = "Choose a folder"
"21" = "Setup%d"
"""

    def found_setup(self, tag, name, version, package="", setup="", old_file=False, browsed=False):
        pkg = Package(self, "found-%s-%s" % (tag, version))
        pkg.payload("app.exe", b"MZ app " + version.encode())
        pkg.payload("guide.txt", b"guide " + version.encode())
        pkg.payload("old.txt", b"version 1 only")
        manifest = self.FOUND_MANIFEST.format(name=name, version=version, package=package, setup=setup, tag=tag)
        if browsed:
            # The folder is chosen in the browser, in a numbered folder of the one chosen.
            manifest = manifest.replace("silent = true", "silent = false").replace(
                "[target]\n", "[target]\nask_folder = true\nnumbered_folder = true\n") + self.BROWSED
        shutil.copy(pkg.build(manifest + (self.OLD_FILE if old_file else "")), self.c("C:\\setup.exe"))

    def registrations_of(self, display_name, *view):
        """The keys of the machine's list (in VIEW, "/reg:64") whose DisplayName is this one."""
        listing = self.machine.reg_query(UNINSTALL_KEY.rstrip("\\"), "/s", *view) or ""
        keys = []
        for block in re.split(r"\r?\n\s*\r?\n", listing):
            lines = [line.rstrip("\r") for line in block.strip().splitlines()]
            shown = r"\s+DisplayName\s+REG_SZ\s+" + re.escape(display_name) + "$"
            if lines and any(re.match(shown, line) for line in lines[1:]):
                keys.append(lines[0].rsplit("\\", 1)[1])
        return keys

    def test_a_product_installed_again_is_found_where_it_is(self):
        # tag: the first setup (name, version, [package] lines, whether it ships old\old.txt), the
        # second (name, version, [package] lines, [setup] lines, switches), its exit code, the
        # folder the product is in afterwards and the version that is installed there.
        code = 'product_code = "%s"' % self.CODE
        downgrade = "allow_downgrade = true"
        cases = {
            "again": (("SxF Again", "1.0", "", False), ("SxF Again", "1.0", "", "", []), 0, "first", "1.0"),
            "moved": (("SxF Moved", "1.0", "", False),
                      ("SxF Moved", "1.1", "", "", ["/DIR=C:\\sxun\\found\\moved\\second"]), 0, "second", "1.1"),
            "dropped": (("SxF Dropped", "1.9", "", True), ("SxF Dropped", "1.10", "", "", []), 0, "first", "1.10"),
            "down": (("SxF Down", "2.0", "", False), ("SxF Down", "1.0", "", "", []), 8, "first", "2.0"),
            # A registered folder that no product may take (here the Windows folder) is not offered.
            "guarded": (("SxF Guarded", "1.0", "", False), ("SxF Guarded", "1.1", "", "", []), 0, "first", "1.1"),
            # The new data file cannot be written (a folder has its name): the copy that was to move stays whole.
            "undone": (("SxF Undone", "1.0", "", False),
                       ("SxF Undone", "1.1", "", "", ["/DIR=C:\\sxun\\found\\undone\\second"]), 8, "first", "1.0"),
            "allowed": (("SxF Allowed", "2.0", "", False), ("SxF Allowed", "1.0", "", "", ["/ALLOWDOWNGRADE"]), 0,
                        "first", "1.0"),
            "packaged": (("SxF Packaged", "2.0", "", False), ("SxF Packaged", "1.0", "", downgrade, []), 0, "first",
                         "1.0"),
            "renamed": (("SxF Renamed One", "1.0", code, True), ("SxF Renamed Two", "2.0", code, "", []), 0, "first",
                        "2.0"),
        }
        if WIN64:
            # Found in the 64-bit view, where a 64-bit product is registered.
            x64 = 'architecture = "x64"'
            cases["x64"] = (("SxF X64", "1.9", x64, True), ("SxF X64", "1.10", x64, "", []), 0, "first", "1.10")
        for tag, (first, second, exit_code, folder, version) in cases.items():
            with self.subTest(tag):
                shutil.rmtree(self.c("C:\\sxun\\found\\" + tag), ignore_errors=True)
                name, v1, package, old_file = first
                self.found_setup(tag, name, v1, package, old_file=old_file)
                self.assertEqual(self.machine.run(["C:\\setup.exe"]).returncode, 0)
                first_folder = "C:\\sxun\\found\\%s\\first" % tag
                self.assertEqual(read(self.c(first_folder + "\\app.exe")), b"MZ app " + v1.encode())
                name2, v2, package2, setup2, switches = second
                self.found_setup(tag, name2, v2, package2, setup2)
                if tag == "guarded":
                    self.machine.reg("add", UNINSTALL_KEY + name, "/v", "InstallLocation", "/d", "C:\\windows", "/f")
                if tag == "undone":
                    os.makedirs(self.c("C:\\sxun\\found\\undone\\second\\SxF Undone.del"))
                log = "C:\\sxun\\found\\%s.log" % tag
                result = self.machine.run(["C:\\setup.exe", "/S", "/LOG=" + log] + switches)
                self.assertEqual(result.returncode, exit_code)
                key = self.CODE if package2 == code else name2
                view = ["/reg:64"] if "x64" in package2 else []
                where = "C:\\sxun\\found\\%s\\%s" % (tag, folder)
                registration = self.machine.reg_query(UNINSTALL_KEY + key, *view) or ""
                # One registration, where the product is, of the version that is there.
                self.assertEqual(self.registrations_of(name2 if exit_code == 0 else name, *view), [key])
                self.assertRegex(registration, r"(?m)InstallLocation\s+REG_SZ\s+" + re.escape(where) + r"\r?$")
                self.assertRegex(registration, r"(?m)DisplayVersion\s+REG_SZ\s+" + re.escape(version) + r"\r?$")
                self.assertEqual(read(self.c(where + "\\app.exe")), b"MZ app " + version.encode())
                if exit_code == 8:
                    self.assertEqual(read(self.c(where + "\\docs\\guide.txt")), b"guide " + version.encode())
                if tag == "undone":
                    entries = "".join(all_log_entries(self.c(log)))
                    self.assertIn("Cannot write the uninstall data file", entries)
                    self.assertIn("Undone: ", entries)
                if tag == "down":
                    entries = "".join(all_log_entries(self.c(log)))
                    self.assertIn("SxF Down 2.0 is installed, later than 1.0. Install the earlier version over it?"
                                  "\r\n\r\nUnattended, an earlier version goes over a later one only with "
                                  "/ALLOWDOWNGRADE.", entries)
                    self.assertIn("Exit code 8", entries)
                    self.assertEqual(read(self.c(where + "\\docs\\guide.txt")), b"guide " + version.encode())
                self.assertFalse(os.path.exists(self.c("C:\\windows\\app.exe")))
                if folder != "first":
                    self.assertFalse(os.path.exists(self.c(first_folder)), "the copy that moved is gone")
                # What version 2 no longer ships, and its folder; the renamed product's old data file.
                self.assertFalse(os.path.exists(self.c(first_folder + "\\old")))
                # The icon entry of the name that is registered, only.
                icons = read(self.c(SYSTEM_DIR + "\\qvUninst.dat")).decode("latin-1")
                self.assertIn(name2 if exit_code == 0 else name, icons)
                if tag == "renamed":
                    self.assertNotIn(name + "=", icons)
                    self.assertEqual(self.registrations_of(name), [])
                    self.assertFalse(os.path.exists(self.c(first_folder + "\\%s.del" % name)))
                data = read(self.c("%s\\%s.del" % (where, name2 if exit_code == 0 else name))).decode("latin-1")
                self.assertNotIn("old.txt", data)
                # The registered uninstall leaves nothing of either version.
                result = self.run_from_cmd(quiet_uninstall_string(registration))
                self.assertEqual(result.returncode, 0, result.stdout)
                left = [os.path.join(d, f) for d, _, files in os.walk(self.c("C:\\sxun\\found\\" + tag))
                        for f in files]
                self.assertEqual(left, [])
                self.assertFalse(os.path.exists(self.c("C:\\sxun\\found\\%s\\%s" % (tag, folder))))
                self.assertIsNone(self.machine.reg_query(UNINSTALL_KEY + key, *view))
                self.assertNotIn(name2, read(self.c(SYSTEM_DIR + "\\qvUninst.dat")).decode("latin-1"))

    def test_the_chosen_folder_is_where_a_product_with_folders_of_its_own_is_found(self):
        # Its first file goes to a folder of its own: the chosen folder is still the product's.
        shutil.rmtree(self.c("C:\\sxun\\found\\mixed"), ignore_errors=True)
        pkg = Package(self, "found-mixed")
        pkg.payload("app.exe", b"MZ app")
        pkg.payload("lib.dll", b"MZ lib")
        shutil.copy(pkg.build(r"""
[package]
silent = true
product_name = "SxF Mixed"
[target]
default_folder = 'C:\sxun\found\mixed\default'
[uninstall]
register = true
[[folders]]
path = 'C:\sxun\found\mixed\own'
uninstall = true
[[files]]
source = "lib.dll"
folder = 0
[[files]]
source = "app.exe"
"""), self.c("C:\\setup.exe"))
        chosen = "C:\\sxun\\found\\mixed\\chosen"
        for args in (["/DIR=" + chosen], []):
            self.assertEqual(self.machine.run(["C:\\setup.exe", "/S"] + args).returncode, 0)
            registration = self.machine.reg_query(UNINSTALL_KEY + "SxF Mixed")
            self.assertRegex(registration, r"(?m)InstallLocation\s+REG_SZ\s+" + re.escape(chosen) + r"\r?$")
            self.assertEqual(read(self.c(chosen + "\\app.exe")), b"MZ app")
        self.assertFalse(os.path.exists(self.c("C:\\sxun\\found\\mixed\\default")))
        self.assertFalse(os.path.exists(self.c("C:\\sxun\\found\\mixed\\own\\app.exe")))
        self.assertEqual(self.run_from_cmd(quiet_uninstall_string(registration)).returncode, 0)
        self.assertEqual([f for _, _, files in os.walk(self.c("C:\\sxun\\found\\mixed")) for f in files], [])

    def test_the_browser_starts_at_the_installed_copy_and_an_earlier_version_asks_first(self):
        shutil.rmtree(self.c("C:\\sxun\\found\\browsed"), ignore_errors=True)
        placed = "C:\\sxun\\found\\browsed\\placed"
        self.found_setup("browsed", "SxF Browsed", "2.0", browsed=True)
        self.assertEqual(self.machine.run(["C:\\setup.exe", "/S", "/DIR=" + placed]).returncode, 0)
        self.found_setup("browsed", "SxF Browsed", "1.0", browsed=True)
        # No: nothing changes, the run ends with 1.
        setup = Setup(self, "C:\\setup.exe")
        question = setup.wait("Setup")
        self.assertEqual(control(question, ID_TEXT)["text"],
                         "SxF Browsed 2.0 is installed, later than 1.0. Install the earlier version over it?")
        setup.click("Setup", IDNO)
        self.assertEqual(setup.finish("Setup aborted."), 1)
        self.assertEqual(read(self.c(placed + "\\app.exe")), b"MZ app 2.0")
        # Yes: the browser opens at the installed copy's folder, which takes no numbered folder.
        setup = Setup(self, "C:\\setup.exe")
        setup.wait("Setup")
        setup.click("Setup", IDYES)
        for _ in range(50):
            browser = setup.wait("Choose a folder")
            edits = [c["text"] for c in browser["controls"] if c["class"].lower() == "edit" and c["visible"]]
            if edits == ["placed"]:
                break
            time.sleep(0.1)
        self.assertEqual(edits, ["placed"])
        setup.click("Choose a folder", IDOK)
        self.assertEqual(setup.finish("Setup completed."), 0)
        self.assertEqual(read(self.c(placed + "\\app.exe")), b"MZ app 1.0")
        self.assertFalse(os.path.exists(self.c(placed + "\\Setup1")))
        self.assertRegex(self.machine.reg_query(UNINSTALL_KEY + "SxF Browsed"), r"(?m)DisplayVersion\s+REG_SZ\s+1\.0\r?$")
        self.assertIn("exit=0", self.machine.run([RUN_REGISTERED, "SxF Browsed", "SilentUninstall"]).stdout)
        self.assertFalse(os.path.exists(self.c(placed)), "the uninstall leaves nothing of it")

    # A product whose folder the user chooses: its files, the setup INF's entries and the data
    # file all name the chosen folder through <TargetDir>.
    CHOSEN_MANIFEST = r"""
[package]
product_name = "SxU Chosen {tag}"
version = "3.0"
[target]
ask_folder = true
default_folder = 'C:\sxun\{tag}\default'
[setup]
setup_inf = "setup.inf"
[uninstall]
register = true
data_folder = '<TargetDir>\uninst'
after_command = 'C:\sxun\tools\after.exe'
after_params = '<TargetDir>\bin'
[[files]]
source = "app.exe"
name = 'bin\app.exe'
[[files]]
source = "guide.txt"
name = 'docs\deep\guide.txt'
[[files]]
source = "app.ini"
[[files]]
source = "setup.inf"
[messages]
"3" = ""
"5" = "Choose a folder"
"""
    CHOSEN_INF = r"""
    [HKEY_CURRENT_USER]
    -(uk)Software\SxU Chosen {tag}:InstallDir=<TargetDir>
    [ShellLinks.Programs]
    SxU Chosen {tag}\App=<TargetDir>\bin\app.exe
    [Ini Files]
    <TargetDir>\app.ini=AppIni
    [AppIni]
    Main:Mode=chosen
    """

    def chosen_folder_setup(self, tag):
        self.prepare(tag)
        pkg = Package(self, "chosen-" + tag)
        for file_name, data in dict(FILES, **{"app.ini": b"[Main]\r\nName=app\r\n"}).items():
            pkg.payload(file_name, data)
        pkg.payload("setup.inf", crlf(self.CHOSEN_INF.format(tag=tag)))
        shutil.copy(pkg.build(self.CHOSEN_MANIFEST.format(tag=tag)), self.c("C:\\setup.exe"))
        return "SxU Chosen " + tag

    def assert_chosen_folder_lifecycle(self, tag, name, folder):
        """What the install made names the chosen folder; the registered uninstall removes all of it."""
        self.assertFalse(os.path.exists(self.c("C:\\sxun\\%s\\default" % tag)), "the default folder was not made")
        self.assertEqual(read(self.c(folder + "\\bin\\app.exe")), FILES["app.exe"])
        self.assertEqual(read(self.c(folder + "\\docs\\deep\\guide.txt")), FILES["guide.txt"])
        self.assertIn("Mode=chosen", read(self.c(folder + "\\app.ini")).decode("latin-1"))
        # The folder exactly: no backslash at its end, whatever the command line gave.
        self.assertRegex(self.machine.reg_query("HKCU\\Software\\" + name),
                         r"(?m)InstallDir\s+REG_SZ\s+" + re.escape(folder) + r"\r?$")
        link = os.path.join(self.links("Chosen " + tag), "App.lnk")
        self.assertIn((folder + "\\bin\\app.exe").encode("latin-1"), read(link))
        self.assertRegex(self.machine.reg_query(UNINSTALL_KEY + name),
                         r"(?m)InstallLocation\s+REG_SZ\s+" + re.escape(folder) + r"\r?$")
        self.assertTrue(os.path.exists(self.c(folder + "\\uninst\\%s.del" % name)))

        self.assertIn("exit=0", self.machine.run([RUN_REGISTERED, name, "SilentUninstall"]).stdout)
        left = [os.path.join(d, f) for d, _, files in os.walk(self.c(folder)) for f in files]
        self.assertEqual(left, [], "the product's files are gone")
        self.assertFalse(os.path.exists(self.c(folder + "\\bin")), "and the folders made for them")
        self.assertFalse(os.path.exists(link))
        self.assertFalse(self.key_exists("HKCU\\Software\\" + name))
        self.assertFalse(self.key_exists(UNINSTALL_KEY + name))
        self.assertTrue(wait_for(self.c("C:\\sxun\\tools\\after.exe.ran")), "the command afterwards ran")
        self.assertIn(folder + "\\bin", read(self.c("C:\\sxun\\tools\\after.exe.ran")).decode("latin-1"))
        os.remove(self.c("C:\\sxun\\tools\\after.exe.ran"))

    def test_a_folder_given_on_the_command_line_is_recorded_named_and_removed(self):
        for tag, given in (("given", ""), ("slash", "\\")):
            with self.subTest(given=given):
                name = self.chosen_folder_setup(tag)
                folder = "C:\\sxun\\%s\\Given Place" % tag
                log = "C:\\sxun\\%s.log" % tag
                self.assertEqual(self.machine.run(["C:\\setup.exe", "/S", "/DIR=" + folder + given, "/LOG=" + log])
                                 .returncode, 0)
                self.assertIn("Hidden Message (Setup Summary Code 274): \r\n\r\nRegistered for uninstall as \"%s\", with "
                              "the uninstall data file \"%s\\uninst\\%s.del\"." % (name, folder, name),
                              all_log_entries(self.c(log)))
                self.assert_chosen_folder_lifecycle(tag, name, folder)
                # The setup made the folder: it goes with the product.
                self.assertFalse(os.path.exists(self.c(folder)))

    def test_a_folder_chosen_in_the_browser_is_recorded_named_and_removed(self):
        name = self.chosen_folder_setup("picked")
        folder = "C:\\sxun\\picked\\mine"
        os.makedirs(self.c(folder))
        setup = Setup(self, "C:\\setup.exe")
        setup.wait("Choose a folder")
        setup.browse("Choose a folder", folder)
        setup.click("Choose a folder", IDOK)
        self.assertEqual(setup.finish("Setup completed."), 0)
        self.assert_chosen_folder_lifecycle("picked", name, folder)
        # The user's folder, which was there before, stays.
        self.assertTrue(os.path.isdir(self.c(folder)))

    X64_MANIFEST = r"""
[package]
silent = true
product_name = "SxU X64"
architecture = "x64"
[setup]
setup_inf = "setup.inf"
[uninstall]
register = true
data_folder = '<ProgramFilesDir>\SxU X64'
[[folders]]
path = '<ProgramFilesDir>\SxU X64'
uninstall = true
[[folders]]
path = '<SystemDir>'
uninstall = true
[[files]]
source = "app.exe"
folder = 0
[[files]]
source = "sxux64.dll"
folder = 1
[[files]]
source = "setup.inf"
folder = 0
"""

    def test_a_64_bit_product_goes_to_the_64_bit_folders_and_registry_and_is_removed_from_there(self):
        pkg = Package(self, "x64")
        pkg.payload("app.exe", b"MZ 64-bit app")
        pkg.payload("sxux64.dll", b"MZ 64-bit library")
        pkg.payload("setup.inf", crlf("""
            [HKEY_LOCAL_MACHINE]
            -(uk)Software\\SxU X64:Home=<ProgramFilesDir>\\SxU X64
            [Register ActiveX]
            <SystemDir>\\sxux64.dll=1
            """))
        shutil.copy(pkg.build(self.X64_MANIFEST), self.c("C:\\setup.exe"))
        log = self.c("C:\\sxun\\x64.log")
        result = self.machine.run(["C:\\setup.exe", "/LOG=C:\\sxun\\x64.log"])
        if not WIN64:
            # Nothing is done on a 32-bit Windows, and the log says why.
            self.assertEqual(result.returncode, 8)
            self.assertIn("This setup installs a 64-bit program, which needs a 64-bit Windows. Nothing was installed.",
                          read(log).decode("latin-1"))
            self.assertFalse(os.path.exists(self.c("C:\\Program Files\\SxU X64")))
            return
        self.assertEqual(result.returncode, 0, read(log).decode("latin-1"))
        # A 64-bit COM server is registered by the system's 64-bit tool (this one is no server,
        # and the tool says so).
        self.assertRegex(read(log).decode("latin-1"), r"Cannot register \"C:\\windows\\system32\\sxux64.dll\": "
                         r"the 64-bit registration tool ended with code [1-9]")
        # The folders of 64-bit programs, not those of 32-bit ones.
        self.assertEqual(read(self.c("C:\\Program Files\\SxU X64\\app.exe")), b"MZ 64-bit app")
        self.assertEqual(read(self.c("C:\\windows\\system32\\sxux64.dll")), b"MZ 64-bit library")
        self.assertFalse(os.path.exists(self.c("C:\\Program Files (x86)\\SxU X64")))
        self.assertFalse(os.path.exists(self.c("C:\\windows\\syswow64\\sxux64.dll")))
        # The 64-bit view of the registry, for the setup INF and the registration.
        home = self.machine.reg("query", "HKLM\\Software\\SxU X64", "/v", "Home", "/reg:64").stdout
        self.assertRegex(home, r"Home\s+REG_SZ\s+C:\\Program Files\\SxU X64")
        self.assertNotEqual(self.machine.reg("query", "HKLM\\Software\\SxU X64", "/reg:32").returncode, 0)
        registration = self.machine.reg("query", UNINSTALL_KEY + "SxU X64", "/reg:64").stdout
        quiet = quiet_uninstall_string(registration)
        # The uninstaller is a 32-bit program: in the 32-bit system folder, where every caller finds it.
        self.assertTrue(quiet.lower().startswith("c:\\windows\\syswow64\\qvuninst.exe /s "), quiet)
        result = self.run_from_cmd(quiet)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertFalse(os.path.exists(self.c("C:\\Program Files\\SxU X64")))
        self.assertFalse(os.path.exists(self.c("C:\\windows\\system32\\sxux64.dll")))
        self.assertNotEqual(self.machine.reg("query", "HKLM\\Software\\SxU X64", "/reg:64").returncode, 0)
        self.assertNotEqual(self.machine.reg("query", UNINSTALL_KEY + "SxU X64", "/reg:64").returncode, 0)

    def test_a_missing_damaged_or_edited_data_file_removes_nothing(self):
        self.prepare("bad")
        name = self.install("bad")
        registered = "C:\\sxun\\bad\\data\\%s.del" % name
        data = self.c(registered)
        written = read(data)
        edited = "C:\\sxun\\bad\\data\\edited.del"
        changed = "is not the one that the setup registered"
        # What an edited data file aims at: another user's document, another product's program,
        # keys and values of the system and of other products.
        victims = ["C:\\users\\other\\Documents\\thesis.txt", "C:\\sxun\\other\\app.exe"]
        for victim in victims:
            os.makedirs(os.path.dirname(self.c(victim)), exist_ok=True)
            with open(self.c(victim), "wb") as f:
                f.write(b"not the setup's")
        self.machine.reg("add", "HKCU\\Software\\SxU Victim", "/v", "Kept", "/d", "1", "/f")
        run_key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
        self.machine.reg("add", run_key, "/v", "SxU Victim", "/d", "C:\\victim.exe", "/f")
        ran = self.c("C:\\sxun\\tools\\after.exe.ran")
        cases = [
            ("C:\\sxun\\bad\\data\\missing.del", None, "does not exist"),
            (edited, b"\x00\x01garbage\x00", "is damaged"),
            (edited, written.replace(b"[Folders]\r\n", b"[Folders]\r\nC:\\\r\n"), "no full path"),
            (edited, written.replace(b"[Folders]\r\n", b"[Folders]\r\nC:\\windows\r\n"), "a folder of the system"),
            (edited, written.replace(b"[Files]\r\n", b"[Files]\r\nC:\\windows\\system32\r\n"), "a folder of the system"),
            (edited, written.replace(b"[Files]\r\n", b"[Files]\r\n..\\..\\boot.ini\r\n"), "no full path"),
            (edited, written.replace(b"[General]", b"[Other]"), "no uninstall data file"),
            (edited, written, changed),  # the setup's own bytes, but no registration names that file
            # The registered file itself, changed: what it names now cannot be trusted.
            (registered, written.replace(b"[Files]\r\n", ("[Files]\r\n" + "\r\n".join(victims) + "\r\n").encode()), changed),
            (registered, written.replace(b"[Registry]\r\n", b"[Registry]\r\nHKEY_CURRENT_USER\\Software\\SxU Victim=*\r\n"
                                   b"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run=SxU Victim\r\n"),
             changed),
            (registered, written.replace(b"AfterUninstallParamString=", b"AfterUninstallParamString=/evil "), changed),
            (registered, b"\xef\xbb\xbf" + written, changed),  # saved again by an editor
            (registered, written.replace(b"[Files]\r\n", b"[Files]\r\nC:\\sxun\\bad\\COM1.txt\r\n"), "no full path"),
        ]
        log = self.c("C:\\qvUninst.log")
        for path, content, reason in cases:
            if content is not None:
                with open(self.c(path), "wb") as f:
                    f.write(content)
            open(log, "wb").close()
            self.assertEqual(self.machine.run([UNINSTALLER, "/silent", path]).returncode, 8, reason)
            entries = read(log).decode("latin-1").split(SEPARATOR)[1:]
            self.assertEqual(len(entries), 1, entries)
            self.assertTrue(entries[0].startswith("Error (Uninstall Data Code 270): \r\n\r\n"), entries)
            self.assertIn(reason, entries[0])
            self.assertIn("Nothing was removed.", entries[0])
            for kept in ("C:\\sxun\\bad\\app\\app.exe", "C:\\sxun\\bad\\app\\docs\\guide.txt", "C:\\windows\\notepad.exe"):
                self.assertTrue(os.path.exists(self.c(kept)), (reason, kept))
            self.assertTrue(self.key_exists(UNINSTALL_KEY + name), reason)
            for victim in victims:
                self.assertTrue(os.path.exists(self.c(victim)), (reason, victim))
            self.assertFalse(os.path.exists(ran), (reason, "the command afterwards must not run"))
            with open(data, "wb") as f:
                f.write(written)
        # The product's keys, and the keys and values that the edited files named, survived them all.
        self.assertTrue(self.key_exists("HKCU\\Software\\SxU bad\\App\\Options"))
        self.assertIn("Kept", self.machine.reg_query("HKCU\\Software\\SxU Victim") or "")
        self.assertIn("SxU Victim", self.machine.reg_query(run_key) or "")
        # The real one still removes the product.
        self.assertIn("exit=0", self.machine.run([RUN_REGISTERED, name, "SilentUninstall"]).stdout)
        self.assertRemoved("bad", name)

    def crafted(self, tag, data, registrations):
        """A data file that a user wrote, with registrations that hold its digest."""
        path = "C:\\sxun\\%s\\crafted.del" % tag
        data = crlf(data)
        write(self.c(path), data)
        for key, uninstaller in registrations:
            for value, switches in (("UninstallString", ""), ("SilentUninstall", "/silent ")):
                self.machine.reg("add", key, "/v", value, "/d", '%s %s"%s"' % (uninstaller, switches, path), "/f")
            self.machine.reg("add", key, "/v", "UninstallDataDigest", "/d", hashlib.sha256(data).hexdigest(), "/f")
        return path

    def test_each_uninstaller_acts_only_on_registrations_of_its_own_hive(self):
        tag = "hive"
        shutil.rmtree(self.c("C:\\sxun\\" + tag), ignore_errors=True)
        # What a crafted data file aims at: another user's document, another product's program,
        # a value of the machine's.
        victims = ["C:\\users\\other\\Documents\\hive-thesis.txt", PROGRAM_FILES + "\\SxU Other\\other.exe"]
        for victim in victims:
            write(self.c(victim), b"not the setup's")
        run_key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
        self.machine.reg("add", run_key, "/v", "SxU Hive Victim", "/d", "C:\\victim.exe", "/f")
        marker = "C:\\sxun\\%s\\ran.txt" % tag
        evil = ("[Files]\n%s\n[General]\nProgramName=Evil\nAfterUninstall=C:\\windows\\system32\\cmd.exe\n"
                "AfterUninstallParamString=/c echo ran> %s\n[Registry]\n"
                "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run=SxU Hive Victim\n"
                "[UninstallKey]\n%%s" % ("\n".join(victims), marker))
        user_list = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
        # A per-user product of the user's own, installed and registered by its setup.
        pkg = Package(self, "hive-user")
        pkg.payload("a.txt", b"for the user")
        exe = pkg.build(r"""
[package]
silent = true
product_name = "SxU Hive User"
[setup]
require_admin = false
[uninstall]
register = true
data_folder = '<AppDataCU>\SxU Hive User'
[[folders]]
path = '<AppDataCU>\SxU Hive User'
uninstall = true
[[files]]
source = "a.txt"
folder = 0
""")
        shutil.copy(exe, self.c("C:\\setup.exe"))
        self.assertEqual(self.machine.run(["C:\\setup.exe"]).returncode, 0)
        registration = self.machine.reg_query("HKCU\\" + user_list[len("HKEY_CURRENT_USER\\"):] + "SxU Hive User")
        # Quoted, or by its short name where its path has blanks (so that cmd /c keeps it).
        found = re.search(r'UninstallString\s+REG_SZ\s+(?:"([^"]+)"|(\S+?\.exe))\s', registration)
        user_uninstaller = found.group(1) or found.group(2)
        cases = [  # the uninstaller, its registrations of the crafted data file, the reason
            (UNINSTALLER, [(user_list + "SxU Evil", UNINSTALLER)], "acts only on registrations under HKEY_LOCAL_MACHINE"),
            (UNINSTALLER, [(user_list + "SxU Evil", UNINSTALLER), (UNINSTALL_KEY + "SxU Evil", UNINSTALLER)],
             "acts only on registrations under HKEY_LOCAL_MACHINE"),
            (user_uninstaller, [(user_list + "SxU Evil", '"%s"' % user_uninstaller)], "not in the user's own folders"),
            (user_uninstaller, [(UNINSTALL_KEY + "SxU Evil", '"%s"' % user_uninstaller)], "in the machine's list"),
        ]
        log = self.c("C:\\qvUninst.log")
        for uninstaller, registrations, reason in cases:
            keys = "".join(key.replace("HKLM\\", "HKEY_LOCAL_MACHINE\\") + "=*\n" for key, _ in registrations)
            path = self.crafted(tag, evil % keys, registrations)
            open(log, "wb").close()
            self.assertEqual(self.machine.run([uninstaller, "/silent", path]).returncode, 8, reason)
            entries = read(log).decode("latin-1").split(SEPARATOR)[1:]
            self.assertEqual(len(entries), 1, entries)
            self.assertTrue(entries[0].startswith("Error (Uninstall Data Code 270): \r\n\r\n"), entries)
            self.assertIn("is not for this uninstaller: ", entries[0])
            self.assertIn(reason, entries[0])
            for victim in victims:
                self.assertTrue(os.path.exists(self.c(victim)), (reason, victim))
            self.assertIn("SxU Hive Victim", self.machine.reg_query(run_key) or "", reason)
            self.assertFalse(os.path.exists(self.c(marker)), (reason, "the command afterwards must not run"))
            self.assertTrue(os.path.exists(self.c(path)), reason)
            for key, _ in registrations:
                self.assertTrue(self.key_exists(key.replace("HKEY_CURRENT_USER\\", "HKCU\\")), reason)
                self.machine.reg("delete", key.replace("HKEY_CURRENT_USER\\", "HKCU\\"), "/f")
        self.machine.reg("delete", run_key, "/v", "SxU Hive Victim", "/f")
        # The per-user product itself is removed by its registered command.
        self.assertEqual(self.run_from_cmd(quiet_uninstall_string(registration)).returncode, 0)
        self.assertIsNone(self.machine.reg_query("HKCU\\" + user_list[len("HKEY_CURRENT_USER\\"):] + "SxU Hive User"))

    def test_a_per_user_registration_holds_its_values_and_its_commands_run_from_every_caller(self):
        # The user's uninstaller lies in "...\\Programs\\Sx Uninstall": a command that quoted it
        # and the data file would start with a quote and hold more, and cmd /c takes away the
        # first and the last of them. So the program is named by its short name, unquoted.
        pkg = Package(self, "reg-user")
        pkg.payload("app.exe", read(MARKER))
        exe = pkg.build(r"""
[package]
silent = true
product_name = "SxU Reg User"
version = "4.2.7-rc1"
publisher = "Sx Test Makers"
url = "https://example.org/sxu"
help_url = "https://example.org/sxu/help"
contact = "Sx Support Desk"
comments = "For the user alone = no machine's files"
[setup]
require_admin = false
[uninstall]
register = true
data_folder = '<AppDataCU>\SxU Reg User\data'
[[folders]]
path = '<AppDataCU>\SxU Reg User'
uninstall = true
[[files]]
source = "app.exe"
folder = 0
""")
        shutil.copy(exe, self.c("C:\\setup.exe"))
        key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SxU Reg User"
        cmd = "cmd=64-bit" if WIN64 else "cmd=32-bit"
        # The registered value, what is appended to it, how it is started.
        for value, extra, how in (("QuietUninstallString", [], ["--cmd"]), ("QuietUninstallString", [], []),
                                  ("QuietUninstallString", [], ["--shell"]), ("UninstallString", ["/S"], ["--cmd"])):
            with self.subTest(value=value, how=how):
                day = time.strftime("%Y%m%d")
                self.assertEqual(self.machine.run(["C:\\setup.exe"]).returncode, 0)
                registration = self.machine.reg_query(key)
                values = dict(re.findall(r"^\s+(\S+)\s+REG_\w+\s+(.*?)\s*$", registration, re.M))
                self.assertEqual(values["URLInfoAbout"], "https://example.org/sxu")
                self.assertEqual(values["HelpLink"], "https://example.org/sxu/help")
                self.assertEqual(values["Contact"], "Sx Support Desk")
                self.assertEqual(values["Comments"], "For the user alone = no machine's files")
                self.assertEqual(values["VersionMajor"], "0x4")
                self.assertEqual(values["VersionMinor"], "0x2")
                self.assertIn(values["InstallDate"], (day, time.strftime("%Y%m%d")))
                folder = values["InstallLocation"]
                for name in ("UninstallString", "QuietUninstallString", "DisplayIcon"):
                    self.assertFalse(values[name].startswith('"'), values[name])
                    self.assertNotIn(" ", values[name].split(" /S ")[0].split(' "')[0], values[name])
                # The icon is the product's program: cmd /c starts it by that name, too.
                ran = self.c(folder + "\\app.exe.ran")
                result = self.machine.run([RUN_REGISTERED, "--user", "--cmd", "SxU Reg User", "DisplayIcon"])
                self.assertIn("exit=0", result.stdout)
                self.assertTrue(os.path.exists(ran), values["DisplayIcon"])
                os.remove(ran)
                result = self.machine.run([RUN_REGISTERED, "--user"] + how + ["SxU Reg User", value] + extra)
                self.assertIn("exit=0", result.stdout)
                if how == ["--cmd"]:
                    self.assertIn(cmd, result.stdout)
                self.assertIsNone(self.machine.reg_query(key))
                self.assertFalse(os.path.exists(self.c(folder)))

    def test_without_a_data_file_the_error_is_shown_in_a_window(self):
        # The error of a missing data file, told in a window when someone watches.
        run = Setup(self, UNINSTALLER)
        box = run.wait("Error")
        self.assertIn("No uninstall data file was named", control(box, ID_TEXT)["text"])
        run.click("Error", IDOK)
        self.assertEqual(run.proc.wait(timeout=60), 8)


class FileInUse(unittest.TestCase):
    def test_a_file_in_use_goes_at_the_restart(self):
        machine = TMachine("uninstall-locked")
        try:
            tools = machine.c("C:\\sxun\\tools")
            os.makedirs(tools)
            shutil.copy(MARKER, os.path.join(tools, "after.exe"))
            Lifecycle.install(self, "held", machine=machine)
            target = machine.c("C:\\sxun\\held\\app\\lib.dll")
            holder = machine.start([HOLD, "C:\\sxun\\held\\app\\lib.dll"])
            self.assertTrue(wait_for(target + ".held"))
            result = machine.run([RUN_REGISTERED, "SxU held", "SilentUninstall"])
            self.assertIn("exit=3010", result.stdout)  # done once the machine restarts
            self.assertTrue(os.path.exists(target))
            self.assertFalse(os.path.exists(machine.c("C:\\sxun\\held\\app\\app.exe")))
            open(target + ".release", "wb").close()
            holder.wait(timeout=60)
            for marker in (".held", ".release"):
                os.remove(target + marker)
            self.assertEqual(machine.run(["wineboot", "-r"]).returncode, 0)
            self.assertFalse(os.path.exists(target), "removed at the restart")
        finally:
            machine.close()


COMMON_FILES = PROGRAM_FILES + "\\Common Files"
SHARED_DLLS = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs"
# The 32-bit view: that of a 32-bit product, where its counts are.
VIEW = "/reg:32"
# Two products with the same files in the common files folder and a key that the first one to
# come makes; each writes a value of its own into it.
SHARED_MANIFEST = r"""
[package]
silent = true
product_name = "SxS {tag}"
[setup]
setup_inf = "setup.inf"
[uninstall]
register = true
data_folder = 'C:\sxsh\{tag}'
[[folders]]
path = 'C:\sxsh\{tag}'
uninstall = true
[[folders]]
path = '<CommonFilesDir>\AdminShared'
uninstall = true
[[files]]
source = "shared.dll"
folder = 1
[[files]]
source = "shared.txt"
folder = 1
[[files]]
source = "setup.inf"
folder = 0
"""
SHARED_INF = r"""
    [HKEY_LOCAL_MACHINE]
    -(uk)Software\SxShared\{tag}:Home=C:\sxsh\{tag}
    -(uv)Software\SxShared:{tag}=1
    {extra}
    """


class SharedAndRestored(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine = TMachine("uninstall-shared")

    @classmethod
    def tearDownClass(cls):
        cls.machine.close()

    def setup(self, tag, manifest, inf, files):
        pkg = Package(self, "shared-" + tag)
        for name, data in files.items():
            pkg.payload(name, data)
        pkg.payload("setup.inf", crlf(inf))
        shutil.copy(pkg.build(manifest), self.machine.c("C:\\setup.exe"))
        return self.machine.run(["C:\\setup.exe"]).returncode

    def install_shared(self, tag, extra=""):
        return self.setup(tag, SHARED_MANIFEST.format(tag=tag), SHARED_INF.format(tag=tag, extra=extra),
                          {"shared.dll": b"MZ shared", "shared.txt": b"shared text"})

    def uninstall(self, name):
        return self.machine.run([RUN_REGISTERED, name, "SilentUninstall"]).stdout

    def count(self, path):
        out = self.machine.reg_query(SHARED_DLLS, "/v", path, VIEW)
        return int(re.search(r"REG_DWORD\s+0x([0-9a-f]+)", out).group(1), 16) if out else None

    def value(self, key, name):
        out = self.machine.reg_query(key, *(("/v", name) if name else ("/ve",)))
        found = re.search(r"REG_\w+\s+(.*)", out or "")
        return found.group(1).strip() if found else None

    def assert_shared(self, users):
        """The files, their counts, the folder and the products' values as USERS need them."""
        folder = COMMON_FILES + "\\AdminShared"
        for name in ("shared.dll", "shared.txt"):
            path = folder + "\\" + name
            self.assertEqual(os.path.exists(self.machine.c(path)), bool(users), path)
            self.assertEqual(self.count(path), len(users) or None, path)
        self.assertEqual(os.path.exists(self.machine.c(folder)), bool(users))
        for tag in ("A", "B"):
            self.assertEqual(self.value("HKLM\\Software\\SxShared", tag), "1" if tag in users else None, tag)
            self.assertEqual(self.key_exists("HKLM\\Software\\SxShared\\" + tag), tag in users, tag)

    def key_exists(self, key):
        return self.machine.reg_query(key) is not None

    def test_each_shared_file_lives_as_long_as_a_product_needs_it(self):
        for first, second in (("A", "B"), ("B", "A")):
            with self.subTest(first_removed=first):
                self.machine.reg("delete", "HKLM\\Software\\SxShared", "/f")
                self.assertEqual(self.install_shared("A"), 0)
                self.assert_shared("A")
                # A run that fails after its files are in gives the counts back.
                self.assertNotEqual(self.install_shared("C", "-(uk)Software\\SxShared\\C:Bad=DWORD:none"), 0)
                self.assert_shared("A")
                self.assertEqual(self.install_shared("B"), 0)
                self.assert_shared("AB")
                self.assertIn("exit=0", self.uninstall("SxS " + first))
                self.assert_shared(second)
                self.assertIn("exit=0", self.uninstall("SxS " + second))
                self.assert_shared("")

    def test_what_the_setup_overwrote_comes_back_unless_it_was_changed_since(self):
        # key, value (None: the default), before (reg add's type and data), written, changed later
        cases = [("HKCR\\.sxtest", None, ("REG_SZ", "sxtest.before"), "SxTest.Document", None),
                 ("HKCU\\Software\\SxBefore", "Mode", ("REG_DWORD", "7"), "0x1", None),
                 ("HKCU\\Software\\SxBefore", "Kept", ("REG_SZ", "mine"), "setup's", "changed later")]
        for key, name, (kind, data), _, _ in cases:
            self.machine.reg("add", key, *(("/v", name) if name else ("/ve",)), "/t", kind, "/d", data, "/f")
        manifest = SHARED_MANIFEST.format(tag="R").split("[[folders]]")[0] + """
[[folders]]
path = 'C:\\sxsh\\R'
uninstall = true
[[files]]
source = "setup.inf"
folder = 0
"""
        inf = r"""
            [HKEY_CLASSES_ROOT]
            -(uk).sxtest:=SxTest.Document
            -(uk)SxTest.Document\shell\open\command:="C:\sxsh\R\app.exe" "%1"
            [HKEY_CURRENT_USER]
            -(uv)Software\SxBefore:Mode=DWORD:1
            -(uv)Software\SxBefore:Kept=setup's
            """
        self.assertEqual(self.setup("R", manifest, inf, {}), 0)
        for key, name, _, written, changed in cases:
            self.assertEqual(self.value(key, name), written, (key, name))
            if changed:
                self.machine.reg("add", key, "/v", name, "/d", changed, "/f")
        self.assertIn("exit=0", self.uninstall("SxS R"))
        self.assertFalse(self.key_exists("HKCR\\SxTest.Document"), "the key the setup made")
        for key, name, (kind, data), _, changed in cases:
            self.assertEqual(self.value(key, name), changed or ("0x7" if kind == "REG_DWORD" else data), (key, name))


COM_CLASSES = built_program("SX_COM_CLASSES", "build/win32/tests/sx_com_classes.dll")
COM_CLASSES64 = os.environ.get("SX_COM_CLASSES64", os.path.join(ROOT, "build/win32/tests/com64/sx_com_classes.dll"))
COM_CLASS = "HKCR\\CLSID\\{6F1C2B9E-3D4A-4E5F-9A8B-7C6D5E4F3A2B}\\InprocServer32"
RECORDS_MANIFEST = r"""
[package]
silent = true
product_name = "SxR {tag}"
{architecture}
[setup]
setup_inf = "setup.inf"
[uninstall]
register = true
data_folder = '{folder}\data'
[[folders]]
path = '{folder}'
uninstall = true
[[files]]
source = "setup.inf"
folder = 0
[[files]]
source = "classes.dll"
folder = 0
"""


class SetupInfRecords(unittest.TestCase):
    """What the setup INF makes beyond files and keys, installed and then uninstalled by the
    registered command: INI files and entries, COM servers."""

    @classmethod
    def setUpClass(cls):
        cls.machine = TMachine("records")

    @classmethod
    def tearDownClass(cls):
        cls.machine.close()

    def c(self, path):
        return self.machine.c(path)

    def install(self, tag, inf, folder, server=COM_CLASSES, x64=False):
        pkg = Package(self, "records-" + tag)
        pkg.payload("setup.inf", crlf(inf))
        pkg.payload("classes.dll", read(server))
        manifest = RECORDS_MANIFEST.format(tag=tag, folder=folder, architecture='architecture = "x64"' if x64 else "")
        shutil.copy(pkg.build(manifest), self.c("C:\\setup.exe"))
        result = self.machine.run(["C:\\setup.exe"])
        self.assertEqual(result.returncode, 0, result.stdout[-2000:])

    def uninstall(self, tag, view="/reg:32", code=0):
        registration = self.machine.reg("query", UNINSTALL_KEY + "SxR " + tag, view).stdout
        program, data_file = quiet_uninstall_string(registration).split(" /S ", 1)
        result = self.machine.run([program, "/S", data_file.strip('"')])
        self.assertEqual(result.returncode, code, result.stdout[-2000:])
        # Registered still after a failure, so that the uninstall can be run again.
        self.assertEqual(self.machine.reg("query", UNINSTALL_KEY + "SxR " + tag, view).returncode == 0, code != 0)

    def ini(self, path):
        return read(self.c(path)).decode("latin-1") if os.path.exists(self.c(path)) else None

    def test_ini_files_and_entries_go_or_get_their_earlier_values_back(self):
        root = "C:\\sxini"
        write(self.c(root + "\\before.ini"), b"[Main]\r\nMode=old\r\n[Theirs]\r\nKeep=1\r\n")
        self.install("ini", r"""
            [Ini Files]
            C:\sxini\app\conf\new.ini=NewIni
            C:\sxini\before.ini=Before
            C:\sxini\app\shared\shared.ini=Shared
            [NewIni]
            Main:Mode=full
            [Before]
            Main:Mode=new
            Main:Added=yes
            Main:Changed=setup
            [Shared]
            Main:Ours=1
            """, root + "\\app")
        self.assertIn("Mode=full", self.ini(root + "\\app\\conf\\new.ini"))
        self.assertIn("Mode=new", self.ini(root + "\\before.ini"))
        # After the install: a user changes one of the setup's entries, another program writes an
        # entry of its own into an INI file that the setup made.
        write(self.c(root + "\\before.ini"), self.ini(root + "\\before.ini").replace(
            "Changed=setup", "Changed=user").encode("latin-1"))
        with open(self.c(root + "\\app\\shared\\shared.ini"), "ab") as f:
            f.write(b"[Other]\r\nTheirs=1\r\n")
        self.uninstall("ini")
        # Per case: the file, the entry, and what it holds after the uninstall (None: no entry).
        cases = [
            ("app\\conf\\new.ini", None, None),  # made by the setup: gone, and its folder with it
            ("before.ini", "Mode=", "Mode=old"),  # overwritten: its earlier value is back
            ("before.ini", "Added=", None),  # added to a file that was there: gone
            ("before.ini", "Changed=", "Changed=user"),  # changed since the setup wrote it: kept
            ("before.ini", "Keep=", "Keep=1"),  # another's, untouched
            ("app\\shared\\shared.ini", "Ours=", None),  # the setup's entry goes ...
            ("app\\shared\\shared.ini", "Theirs=", "Theirs=1"),  # ... the file stays with another's
        ]
        for path, entry, expected in cases:
            text = self.ini(root + "\\" + path)
            if entry is None:
                self.assertIsNone(text, path)
                continue
            self.assertIsNotNone(text, path)
            found = [line for line in text.split("\r\n") if line.startswith(entry)]
            self.assertEqual(found, [expected] if expected else [], (path, entry))
        self.assertFalse(os.path.exists(self.c(root + "\\app\\conf")), "the folder the setup made for its INI file")
        self.assertTrue(os.path.exists(self.c(root + "\\app\\shared")))

    def test_com_servers_are_unregistered_before_their_files_go(self):
        # Per case: the product, its folder, the server, whether it is a 64-bit product, the view
        # its classes are in, and what happens after the install: nothing, the file changes, or
        # its unregistration fails once.
        cases = [("com32", "C:\\sxcom\\com32", COM_CLASSES, False, "/reg:32", None),
                 ("changed", "C:\\sxcom\\changed", COM_CLASSES, False, "/reg:32", "changed"),
                 ("refused", "C:\\sxcom\\refused", COM_CLASSES, False, "/reg:32", "refused")]
        if WIN64:
            self.assertTrue(os.path.exists(COM_CLASSES64), "the 64-bit test server was not built")
            cases.append(("com64", "<ProgramFilesDir>\\SxR com64", COM_CLASSES64, True, "/reg:64", None))
        for tag, folder, server, x64, view, after in cases:
            changed = after == "changed"
            with self.subTest(tag):
                self.install(tag, r"""
                    [Register ActiveX]
                    <TargetDir>\classes.dll=1
                    """.replace("<TargetDir>", folder), folder, server, x64)
                dll = folder.replace("<ProgramFilesDir>", "C:\\Program Files") + "\\classes.dll"
                registered = self.machine.reg("query", COM_CLASS, "/ve", view).stdout
                self.assertIn(dll.lower(), registered.lower())
                if changed:
                    # Its code would run with the uninstaller's rights: a file changed since is not
                    # called, and its classes stay (named in the log).
                    write(self.c(dll), read(server) + b"changed")
                    open(self.c("C:\\qvUninst.log"), "wb").close()
                if after == "refused":
                    # Its file and the product stay for another try, which then removes both.
                    write(self.c(dll + ".refuse"), b"")
                    self.uninstall(tag, code=8)
                    self.assertTrue(os.path.exists(self.c(dll)))
                    self.assertIsNotNone(self.machine.reg_query(COM_CLASS, "/ve", view))
                    os.remove(self.c(dll + ".refuse"))
                self.uninstall(tag, "/reg:64" if x64 else "/reg:32")
                self.assertFalse(os.path.exists(self.c(dll)))
                if changed:
                    self.assertIsNotNone(self.machine.reg_query(COM_CLASS, "/ve", view))
                    self.assertIn("stays: its file was changed since it was registered",
                                  read(self.c("C:\\qvUninst.log")).decode("latin-1"))
                    self.machine.reg("delete", COM_CLASS.rsplit("\\", 1)[0], "/f", view)
                    os.remove(self.c("C:\\qvUninst.log"))
                else:
                    self.assertIsNone(self.machine.reg_query(COM_CLASS, "/ve", view), "the class names a deleted file")
                self.assertIsNone(self.machine.reg_query(COM_CLASS.rsplit("\\", 1)[0], view))


if __name__ == "__main__":
    unittest.main(verbosity=2)
