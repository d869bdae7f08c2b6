#!/usr/bin/env python3
"""Setups that fail, stop or are killed half-way, under Wine, in a prefix of their own whose
temporary folder and product folder have names outside the code page: each must leave the
machine as it was, or as the next run can finish it. What is left is read where Windows keeps
it: the files with their bytes, the registry, the INI file, the registration, the data file, the
folder where each run keeps its journal, and the exit code."""
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (EXIT_LABEL, FULL_VOLUME_FILES, PLUGIN, RUN_FOLDERS, SYSTEM_DIR, UNINSTALL_KEY, WIN64,  # noqa: E402
                     Package, SmallVolume, TMachine, all_log_entries, crlf, full_volume_manifest, head_span,
                     log_entries, prepare_log, quiet_uninstall_string, read, resealed, solid_manifest, summary_entries,
                     program, wait_for, without_checksum, write)
from harness import ROOT  # noqa: E402

COM_CLASSES = program("SX_COM_CLASSES", "build/win32/tests/sx_com_classes.dll")
COM_CLASSES64 = os.environ.get("SX_COM_CLASSES64", os.path.join(ROOT, "build/win32/tests/com64/sx_com_classes.dll"))
COM_CLASS = "HKCR\\CLSID\\{6F1C2B9E-3D4A-4E5F-9A8B-7C6D5E4F3A2B}\\InprocServer32"
APP_NAME = "app \u03a9mega \u674e"  # app Ωmega 李
APP = "C:\\sxrb\\" + APP_NAME
TEMP = "C:\\users\\\u0414\u043c\u0438\u0442\u0440\u0438\u0439 \u674e\\Temp"  # C:\users\Дмитрий 李\Temp
MANIFEST = r"""
[package]
silent = true
product_name = "SxR {tag}"
version = "{version}"
[setup]
setup_inf = "setup.inf"
[uninstall]
register = true
data_folder = 'C:\sxrb\data'
previous_versions = [{previous}]
[[folders]]
path = 'C:\sxrb\app Ωmega 李'
uninstall = true
[[files]]
source = "setup.inf"
folder = 0
[[files]]
source = "app.exe"
folder = 0
[[files]]
source = "big.bin"
compress = false
folder = 0
[[files]]
source = "last.txt"
name = 'docs\last.txt'
folder = 0
"""
INF = r"""
[HKEY_CURRENT_USER]
-(uk)Software\SxR\App:Version={version}
-(uv)Software\SxR Shared:Version={version}
-(uv)Software\SxR Shared:Added{version}=by version {version}
[Ini Files]
C:\sxrb\shared.ini=Shared
[Shared]
Main:Version={version}
"""


# A product in the folder that /DIR= names: its setup INF, its INI file and its data file lie
# there, and it keeps a copy of its setup program when KEEP names where.
LONG_DIR = "C:\\sxrb\\long\\" + "\\".join(letter * 95 for letter in "lon")  # 301 characters
TARGET_MANIFEST = r"""
[package]
silent = true
product_name = "SxR lp"
version = "1.0"
[target]
default_folder = 'C:\sxrb\default'
[setup]
setup_inf = "setup.inf"
{keep}
[uninstall]
register = true
[[files]]
source = "app.exe"
name = 'bin\app.exe'
[[files]]
source = "app.ini"
[[files]]
source = "setup.inf"
"""
TARGET_INF = r"""
[HKEY_CURRENT_USER]
-(uk)Software\SxR\Long:InstallDir=<TargetDir>
[ShellLinks.ProgramsCU]
SxR lp\App=<TargetDir>\bin\{link}
[Ini Files]
{ini}=AppIni
[AppIni]
Main:Mode=long
"""
LINK_TARGET = program("SX_LINK_TARGET", "build/win32/tests/link_target.exe")


def files(version, big=1 << 20):
    return {"app.exe": b"MZ app " + version.encode(), "big.bin": version.encode() * big,
            "last.txt": b"last of " + version.encode()}


class Rollback(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine = TMachine("rollback")
        os.makedirs(cls.machine.c(TEMP))
        for name in ("TEMP", "TMP"):
            cls.machine.reg("add", "HKCU\\Environment", "/v", name, "/d", TEMP, "/f")
            cls.machine.env[name] = TEMP

    @classmethod
    def tearDownClass(cls):
        cls.machine.close()

    def c(self, path):
        return self.machine.c(path)

    def build(self, version, tag="rb", damaged=False, previous="", plugin=False, big=1 << 20, huge=0, solid=False):
        """The setup of a version; Huge: a file huge.bin of that many bytes after the others, which
        no other version has."""
        pkg = Package(self, "%s-%s%s%s%s" % (tag, version, "-damaged" if damaged else "", "-huge" if huge else "",
                                             "-solid" if solid else ""))
        for name, data in files(version, big).items():
            pkg.payload(name, data)
        pkg.payload("setup.inf", crlf(INF.format(version=version)))
        manifest = MANIFEST.format(tag=tag, version=version, previous=previous)
        if huge:
            pkg.payload("huge.bin", b"h" * huge)
            manifest += '[[files]]\nsource = "huge.bin"\ncompress = false\nfolder = 0\n'
        if solid:
            manifest = solid_manifest(manifest)
        if plugin:
            manifest += '[plugins]\nclient_dll = "%s"\n' % PLUGIN
        exe = pkg.build(manifest)
        if damaged:
            # The last entry says 10 bytes and inflates to more: found only as it is decoded (the
            # head resealed, as its own check would find the change first).
            image, span = bytearray(read(exe)), head_span(exe)
            at = image.find(b"\x0d\x00docs\\last.txt")
            assert at > 0
            image[at + 2 + 13 + 1:at + 2 + 13 + 5] = struct.pack("<i", 4)
            image = without_checksum(resealed(image, span))
            with open(exe, "wb") as f:
                f.write(image)
        target = self.c("C:\\%s.exe" % pkg.name)
        shutil.copy(exe, target)
        return "C:\\" + os.path.basename(target)

    def state(self, tag="rb"):
        """What a product leaves on the machine, to compare before and after a run."""
        out = {}
        for path in sorted(glob.glob(self.c("C:\\sxrb") + "/**", recursive=True)):
            out[os.path.relpath(path, self.c("C:\\sxrb"))] = read(path) if os.path.isfile(path) else "folder"
        out["registry"] = (self.machine.reg_query("HKCU\\Software\\SxR"), self.machine.reg_query("HKCU\\Software\\SxR Shared"))
        out["registration"] = self.machine.reg_query(UNINSTALL_KEY + "SxR " + tag)
        return out

    def journals(self):
        return glob.glob(self.c(RUN_FOLDERS) + "/sx*/setup.journal")

    def reset(self):
        shutil.rmtree(self.c("C:\\sxrb"), ignore_errors=True)
        for key in ("HKCU\\Software\\SxR", "HKCU\\Software\\SxR Shared", UNINSTALL_KEY + "SxR rb"):
            self.machine.reg("delete", key, "/f")
        os.makedirs(self.c("C:\\sxrb"))
        with open(self.c("C:\\sxrb\\shared.ini"), "wb") as f:
            f.write(b"[Other]\r\nKept=yes\r\n")
        self.machine.reg("add", "HKCU\\Software\\SxR Shared", "/v", "Other", "/d", "stays", "/f")

    def uninstall(self, registration):
        """Runs the registered quiet uninstall command as a line of a batch file."""
        with open(self.c("C:\\sxrb-uninstall.bat"), "w", newline="") as f:
            f.write("@%s\r\n@exit /b %%errorlevel%%\r\n" % quiet_uninstall_string(registration))
        return self.machine.run(["C:\\windows\\system32\\cmd.exe", "/c", "C:\\sxrb-uninstall.bat"]).returncode

    def run_setup(self, exe, *args):
        return self.machine.run([exe] + list(args)).returncode

    def test_a_failed_run_leaves_the_machine_as_it_was(self):
        # A damaged entry last: on a clean machine, over version 1, and in an upgrade that
        # removes version 1 first (/REMOVEPREVIOUS).
        v1 = self.build("1")
        last = "\"%s\\docs\\last.txt\"\r\nis damaged" % APP
        cases = [("clean machine", False, self.build("2", damaged=True), [], last),
                 ("over version 1", True, self.build("2", damaged=True), [], last),
                 ("upgrade removing version 1", True,
                  self.build("2", tag="rb2", damaged=True, previous='"SxR rb"'), ["/REMOVEPREVIOUS"], last),
                 # Its block (last.txt and the uninstaller) decodes to more bytes than its files
                 # hold: found before version 1 goes, at the block's last file.
                 ("solid upgrade removing version 1", True,
                  self.build("2", tag="rb2", damaged=True, previous='"SxR rb"', solid=True), ["/REMOVEPREVIOUS"],
                  "\"%s\\qvUninst.exe\"\r\nis damaged: its solid block decodes to more bytes than its files hold"
                  % SYSTEM_DIR)]
        for case, installed, exe, args, damaged in cases:
            with self.subTest(case):
                self.reset()
                if installed:
                    self.assertEqual(self.run_setup(v1), 0)
                before = self.state()
                self.assertEqual(self.run_setup(exe, "/LOG=C:\\sxrb-logs\\damaged.log", *args), 8)
                # The error names the product's file, not the temporary name it was written under.
                log = "".join(all_log_entries(self.c("C:\\sxrb-logs\\damaged.log")))
                self.assertIn("The setup's data of the file\r\n" + damaged, log)
                self.assertNotIn("tmp~", log)
                self.assertEqual(self.state(), before)
                self.assertEqual(self.state("rb2")["registration"], None)
                self.assertEqual(self.journals(), [])
                if installed:
                    # Version 1 still works: its registered uninstaller removes it whole.
                    self.assertEqual(self.uninstall(before["registration"]), 0)
                    self.assertEqual(sorted(os.listdir(self.c("C:\\sxrb"))), ["shared.ini"])

    def test_a_stop_by_the_client_dll_restores_what_the_run_replaced_and_removes_what_it_added(self):
        # After the files (before the setup INF), and after the setup INF over the keys that
        # version 1 made: version 2's values are put back, the value it added to a key that was
        # there is gone, the registry read back exactly.
        for hook in ("AfterExtractFiles", "BeforeDeleteTempFiles"):
            with self.subTest(hook):
                self.reset()
                self.assertEqual(self.run_setup(self.build("1")), 0)
                before = self.state()
                self.assertIn("Added1", before["registry"][1])
                exe = self.build("2", plugin=True)
                env = dict(self.machine.env, SX_PLUGIN_FALSE=hook)
                code = self.machine.run([exe], env=env).returncode
                self.assertEqual(code, 2)
                self.assertEqual(self.state(), before)
                self.assertEqual(glob.glob(self.c(APP) + "/**/*.sx~", recursive=True), [])

    def test_a_volume_that_fills_up_during_the_files_is_left_as_it_was(self):
        # The room check passes; then the volume fills before the first file (the plug-in holds
        # the run at its first file's name until the test has filled it).
        volume = SmallVolume(self, self.machine, "R", 8)
        pkg = Package(self, "full")
        for name, data in FULL_VOLUME_FILES.items():
            pkg.payload(name, data)
        exe = pkg.build(full_volume_manifest(r"""
[package]
silent = true
product_name = "SxR full"
[uninstall]
register = true
data_folder = 'R:\data'
"""))
        log = prepare_log("full.exe", self.machine.drive_c)
        env = dict(self.machine.env, SX_PLUGIN_WAIT="GetExtractedFileName", SX_PLUGIN_WAIT_FILE="C:\\sxrb-waiting")
        proc = subprocess.Popen(["timeout", "180", "wine", exe], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        volume.fill_while_held(self.c("C:\\sxrb-waiting"))
        self.assertEqual(proc.wait(timeout=120), 8)
        self.assertIn("Cannot write to the file:\r\n\"R:\\app\\first.bin\"", "".join(log_entries(log)))
        self.assertEqual(volume.entries(), ["filler"], "nothing of the run is left on the volume")
        self.assertEqual(self.machine.reg_query(UNINSTALL_KEY + "SxR full"), None)
        self.assertEqual(self.journals(), [])

    def plant_journals(self):
        """Journals that an ordinary program of the user could leave where setups look, each
        naming victims: files of the system, win.ini, a key of the machine, a Run value (in both
        views). Gives the paths of those that the elevated run is to set aside."""
        def esc(text):
            return text.replace("\\", "\\\\")
        run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
        evil = "cmd /c echo owned".encode("utf-16-le").hex() + "0000"
        # Each line one that a run could have written: only where the journal lies can tell.
        valid = ("J\t1\tm\t0\tSxR rb\nF\t%s\nK\t0\t80000002\tSoftware\\\\SxVictimKey\n"
                 "V\t0\t80000002\t%s\tSxEvil\t1\t%s\nV\t100\t80000002\t%s\tSxEvil\t1\t%s\n"
                 % (esc(SYSTEM_DIR + "\\sxvictim.dll"), esc(run_key), evil, esc(run_key), evil))
        # Lines that no run writes, beside one that it may.
        forged = ("J\t1\tm\t0\tSxR rb\nF\t%s\nA\t%s\t%s\nF\t%s\nV\t0\t80000002\t%s\tSxEvil\t1\t%s\n"
                  % (esc(SYSTEM_DIR + "\\sxvictim.dll"), esc("C:\\sxrb-planted\\tmp~00001.sx~"),
                     esc("C:\\windows\\win.ini"), esc("C:\\windows\\sysnative\\sxvictim64.dll"), esc(run_key), evil))
        earlier = "F\tC:\\windows\\win.ini\nK\t0\t80000002\tSoftware\\SxVictimKey\n"
        committed = "J\t1\tm\t0\tSxR rb\nA\t%s\t%s\nC\n" % (esc("C:\\windows\\win.ini"), esc("C:\\sxrb\\x"))
        cases = [(TEMP, valid, None), ("C:\\windows\\temp", valid, None), (RUN_FOLDERS, valid, 0o777),
                 (RUN_FOLDERS, earlier, None), (RUN_FOLDERS, forged, None), (RUN_FOLDERS, committed, None),
                 (RUN_FOLDERS, "J\t1\tm\t0\tSxR rb\n", "sparse")]
        set_aside = []
        for n, (where, text, mode) in enumerate(cases):
            folder = "%s\\sxDEAD%04d" % (where, n)
            os.makedirs(self.c(folder), exist_ok=True)
            path = self.c(folder + "\\setup.journal")
            with open(path, "wb") as f:
                f.write(text.encode("utf-8"))
                if mode == "sparse":
                    f.truncate(1900 << 20)
            if mode == 0o777:
                os.chmod(self.c(folder), 0o777)
                os.chmod(path, 0o666)
            if where == RUN_FOLDERS:
                set_aside.append(folder + "\\setup.journal")
        os.makedirs(self.c("C:\\sxrb-planted"), exist_ok=True)
        with open(self.c("C:\\sxrb-planted\\tmp~00001.sx~"), "wb") as f:
            f.write(b"planted win.ini")
        return set_aside

    def victims(self):
        out = {}
        for path in (SYSTEM_DIR + "\\sxvictim.dll", "C:\\windows\\system32\\sxvictim64.dll", "C:\\windows\\win.ini"):
            out[path] = read(self.c(path)) if os.path.exists(self.c(path)) else None
        for view in (["/reg:32", "/reg:64"] if WIN64 else [[]]):
            view = view if isinstance(view, list) else [view]
            out["key" + "".join(view)] = self.machine.reg_query("HKLM\\Software\\SxVictimKey", "/v", "Kept", *view)
            out["run" + "".join(view)] = self.machine.reg_query(
                "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "SxEvil", *view)
        return out

    def test_journals_that_an_ordinary_program_could_plant_steer_no_run(self):
        self.reset()
        for path in (SYSTEM_DIR + "\\sxvictim.dll", "C:\\windows\\system32\\sxvictim64.dll"):
            with open(self.c(path), "wb") as f:
                f.write(b"MZ a victim")
        for view in (["/reg:32", "/reg:64"] if WIN64 else [None]):
            self.machine.reg("add", "HKLM\\Software\\SxVictimKey", "/v", "Kept", "/d", "yes", "/f",
                             *([view] if view else []))
        before = self.victims()
        self.assertTrue(all(v is not None for k, v in before.items() if not k.startswith("run")), before)
        self.assertTrue(all(v is None for k, v in before.items() if k.startswith("run")), before)
        v1 = self.build("1")
        logs = self.c("C:\\sxrb-logs")
        os.makedirs(logs, exist_ok=True)
        for case in ("a setup", "the uninstaller without a data file", "the product's uninstaller"):
            with self.subTest(case):
                set_aside = self.plant_journals()
                log = os.path.join(logs, "a-setup.log")
                if case == "a setup":
                    self.assertEqual(self.run_setup(v1, "/LOG=C:\\sxrb-logs\\a-setup.log"), 0)
                elif case == "the uninstaller without a data file":
                    self.assertEqual(self.machine.run([SYSTEM_DIR + "\\qvUninst.exe", "/S",
                                                       "/LOG=C:\\sxrb-logs\\no-data.log",
                                                       "C:\\no-such-file.del"]).returncode, 8)
                    log = os.path.join(logs, "no-data.log")
                else:
                    registration = self.state()["registration"]
                    self.assertIsNotNone(registration)
                    with open(self.c("C:\\sxrb-uninstall.bat"), "w", newline="") as f:
                        f.write("@%s /LOG=C:\\sxrb-logs\\uninstall.log\r\n@exit /b %%errorlevel%%\r\n"
                                % quiet_uninstall_string(registration))
                    self.assertEqual(self.machine.run(["C:\\windows\\system32\\cmd.exe", "/c",
                                                       "C:\\sxrb-uninstall.bat"]).returncode, 0)
                    log = os.path.join(logs, "uninstall.log")
                    self.assertEqual(sorted(os.listdir(self.c("C:\\sxrb"))), ["shared.ini"])
                self.assertEqual(self.victims(), before)
                text = "".join(all_log_entries(log))
                for journal in set_aside:
                    named = "The journal \"%s\" was set aside" % journal in text
                    # The uninstaller takes up journals only once it knows its data file.
                    self.assertEqual(named, case != "the uninstaller without a data file", journal)
                self.assertNotIn("sxDEAD0000", text)
                self.assertNotIn("sxDEAD0001", text)
                if case == "a setup":
                    self.assertEqual(self.state()[APP_NAME + "/app.exe"], files("1")["app.exe"])
                for folder in glob.glob(self.c(RUN_FOLDERS) + "/sxDEAD*"):
                    shutil.rmtree(folder)
        for view in (["/reg:32", "/reg:64"] if WIN64 else [None]):
            self.machine.reg("delete", "HKLM\\Software\\SxVictimKey", "/f", *([view] if view else []))

    def test_one_setup_or_uninstaller_at_a_time(self):
        # While a setup of the product is held before its files, a setup of another product and
        # the product's own registered uninstaller each end with 1618, change nothing, and name
        # the running setup; the held setup then completes.
        self.reset()
        self.assertEqual(self.run_setup(self.build("1")), 0)
        before = self.state()
        other = self.build("1", tag="other")
        uninstall_log = prepare_log("qvUninst.exe", self.machine.drive_c)
        self.addCleanup(os.remove, uninstall_log)
        held_file = self.c("C:\\sxrb-held")
        env = dict(self.machine.env, SX_PLUGIN_WAIT="BeforeExtractFiles", SX_PLUGIN_WAIT_FILE="C:\\sxrb-held")
        held = subprocess.Popen(["timeout", "180", "wine", self.build("2", plugin=True)], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_for(held_file), "the setup never got to its files")
            cases = [("a setup of another product", lambda: self.run_setup(other, "/LOG=C:\\sxrb-logs\\other.log"),
                      self.c("C:\\sxrb-logs\\other.log")),
                     ("the product's uninstaller", lambda: self.uninstall(before["registration"]), uninstall_log)]
            for case, run, log in cases:
                with self.subTest(case):
                    self.assertEqual(run(), 1618 & 0xFF)  # Wine hands Linux the low byte
                    self.assertEqual(self.state(), before)
                    self.assertIsNone(self.state("other")["registration"])
                    entries = all_log_entries(log)
                    self.assertIn("Another setup or uninstaller is running: the setup of SxR rb.", "".join(entries))
                    if case == "a setup of another product":
                        self.assertTrue(entries[-1].startswith(EXIT_LABEL + "Exit code 1618: "), entries[-1])
        finally:
            if os.path.exists(held_file):
                os.remove(held_file)
            code = held.wait(timeout=120)
        self.assertEqual(code, 0)
        self.assertEqual(self.state()[APP_NAME + "/big.bin"], files("2")["big.bin"])

    def kill_when(self, exe, ready, env=None, args=()):
        """Starts the setup, kills it (as the task manager does) once Ready() holds."""
        # Under a name of this test's own: the kill finds its process by name.
        killed = "sxrb-killed-%d.exe" % os.getpid()
        shutil.copy(self.c(exe), self.c("C:\\" + killed))
        exe = "C:\\" + killed
        proc = subprocess.Popen(["timeout", "180", "wine", exe] + list(args), env=env or self.machine.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.time() + 60
        while not ready() and time.time() < end:
            time.sleep(0.02)
        self.assertTrue(ready(), "the run never got there")
        # The program's own process, not only the launcher: nothing of it runs on.
        subprocess.run(["pkill", "-9", "-f", killed.replace(".", "[.]")])
        proc.wait(timeout=60)

    def test_a_run_killed_in_a_large_new_file_leaves_nothing_of_it_under_its_name_or_after(self):
        # Killed half-way through huge.bin, a file that no installed version has: in a fresh
        # install (in a folder the run made) the next setup undoes the run first and installs
        # whole; in an upgrade (in the product's folder) version 1's uninstaller undoes it and
        # removes version 1. Nothing of the run is left either way.
        huge = 128 << 20
        for case in ("fresh install, then the next setup", "upgrade, then the uninstaller of version 1"):
            with self.subTest(case):
                self.reset()
                fresh = case.startswith("fresh")
                if not fresh:
                    self.assertEqual(self.run_setup(self.build("1")), 0)
                before = self.state()
                exe = self.build("1" if fresh else "2", huge=huge)
                # Half-way: 16 MiB of its bytes, under whatever name they are written.
                self.kill_when(exe, lambda: any(os.path.getsize(p) > (16 << 20) for p in
                                                glob.glob(self.c(APP) + "/tmp~*.tmp") + glob.glob(self.c(APP) + "/huge.bin")))
                self.assertFalse(os.path.exists(self.c(APP + "\\huge.bin")), "a file cut short under its name")
                self.assertEqual(len(self.journals()), 1, "the killed run's journal is left")
                if fresh:
                    self.assertEqual(self.run_setup(exe), 0)
                    after = self.state()
                    self.assertEqual(after[APP_NAME + "/huge.bin"], b"h" * huge)
                    self.assertEqual(sorted(p for p in after if p.startswith(APP_NAME)),
                                     [APP_NAME + p for p in ("", "/app.exe", "/big.bin", "/docs", "/docs/last.txt",
                                                             "/huge.bin", "/setup.inf")])
                    registration = after["registration"]
                else:
                    registration = before["registration"]
                self.assertEqual(self.uninstall(registration), 0)
                self.assertEqual(self.journals(), [])
                self.assertEqual(sorted(os.listdir(self.c("C:\\sxrb"))), ["shared.ini"])

    def test_a_killed_run_is_undone_by_the_next_run_which_then_installs_whole(self):
        for case in ("during a large file", "after the files"):
            with self.subTest(case):
                self.reset()
                self.assertEqual(self.run_setup(self.build("1")), 0)
                before = self.state()
                exe = self.build("2", plugin=True, big=128 << 20)
                wait_file = self.c("C:\\sxrb\\waiting")
                log = ["/LOG=C:\\sxrb-logs\\killed.log"]
                if case == "after the files":
                    env = dict(self.machine.env, SX_PLUGIN_WAIT="AfterExtractFiles",
                               SX_PLUGIN_WAIT_FILE="C:\\sxrb\\waiting")
                    self.kill_when(exe, lambda: os.path.exists(wait_file), env, log)
                    os.remove(wait_file)
                else:
                    # Half-way through big.bin: its new bytes are going to a name of their own.
                    self.kill_when(exe, lambda: any(os.path.getsize(p) > (16 << 20)
                                                    for p in glob.glob(self.c(APP) + "/tmp~*.tmp")), args=log)
                # The log holds what the run did until it was killed, and nothing after.
                entries = all_log_entries(self.c("C:\\sxrb-logs\\killed.log"))
                summary = summary_entries(self.c("C:\\sxrb-logs\\killed.log"))
                self.assertTrue(any(e.startswith("Product: SxR rb\r\nVersion: 2\r\n") for e in summary), entries)
                files_written = [e for e in summary if e.startswith("Target folder: ")]
                self.assertEqual(len(files_written), 1 if case == "after the files" else 0, entries)
                if files_written:
                    self.assertIn("\r\nFiles written: 5 (", files_written[0])  # with the uninstaller
                self.assertFalse(any(e.startswith(EXIT_LABEL) for e in entries), entries)
                self.assertEqual(len(self.journals()), 1, "the killed run's journal is left")
                # The uninstaller of version 1 finishes it first, then removes version 1 whole.
                if case == "during a large file":
                    self.assertEqual(self.uninstall(before["registration"]), 0)
                    self.assertEqual(sorted(os.listdir(self.c("C:\\sxrb"))), ["shared.ini"])
                    self.assertEqual(self.journals(), [])
                    continue
                # The next setup undoes the killed one first, then installs version 2 whole.
                self.assertEqual(self.run_setup(self.build("2")), 0)
                self.assertEqual(self.journals(), [])
                after = self.state()
                self.assertEqual(after[APP_NAME + "/big.bin"], files("2")["big.bin"])
                self.assertEqual(sorted(p for p in after if p.startswith(APP_NAME)),
                                 [APP_NAME + p for p in ("", "/app.exe", "/big.bin", "/docs", "/docs/last.txt",
                                                         "/setup.inf")])
                self.assertEqual(self.uninstall(after["registration"]), 0)
                self.assertEqual(sorted(os.listdir(self.c("C:\\sxrb"))), ["shared.ini"])
                self.assertIsNone(self.machine.reg_query("HKCU\\Software\\SxR"))

    COM_MANIFEST = r"""
[package]
silent = true
product_name = "SxR com"
{architecture}
[setup]
setup_inf = "setup.inf"
[uninstall]
register = true
data_folder = '{folder}'
[[folders]]
path = '{folder}'
uninstall = true
[[files]]
source = "setup.inf"
folder = 0
[[files]]
source = "classes.dll"
folder = 0
[plugins]
client_dll = "{plugin}"
"""

    def com_setup(self, name, folder, server, x64):
        pkg = Package(self, name)
        pkg.payload("classes.dll", server)
        pkg.payload("setup.inf", crlf("""
            [Register ActiveX]
            %s\\classes.dll=1
            """ % folder))
        manifest = self.COM_MANIFEST.format(folder=folder, plugin=PLUGIN,
                                            architecture='architecture = "x64"' if x64 else "")
        exe = "C:\\%s.exe" % name
        shutil.copy(pkg.build(manifest), self.c(exe))
        return exe

    def test_a_failed_or_killed_run_unregisters_the_com_servers_it_registered(self):
        # Stopped by the client DLL after the setup INF (undone by the run itself), or killed
        # there (undone by the next setup): the class goes before the server's file. Over an
        # installed version, whose file comes back, that version's server is registered again.
        # Per case: how the run ends, over version 1, the product's folder, its server, 64-bit,
        # the view of its classes.
        cases = [("stopped", False, "C:\\sxrb\\com", COM_CLASSES, False, "/reg:32"),
                 ("killed", False, "C:\\sxrb\\com", COM_CLASSES, False, "/reg:32"),
                 ("stopped", True, "C:\\sxrb\\com", COM_CLASSES, False, "/reg:32")]
        if WIN64:
            self.assertTrue(os.path.exists(COM_CLASSES64), "the 64-bit test server was not built")
            cases.append(("stopped", False, "C:\\Program Files\\SxR com", COM_CLASSES64, True, "/reg:64"))
        for case, over, folder, server, x64, view in cases:
            with self.subTest(case=case, over=over, x64=x64):
                self.reset()
                dll = self.c(folder + "\\classes.dll")
                if over:
                    self.assertEqual(self.run_setup(self.com_setup("sxrb-com1", folder, read(server), x64)), 0)
                    before = self.state("com")["registration"]
                # Version 2's server: other bytes (an overlay), the same class.
                exe = self.com_setup("sxrb-com2", folder, read(server) + b"version 2", x64)
                if case == "stopped":
                    env = dict(self.machine.env, SX_PLUGIN_FALSE="BeforeDeleteTempFiles")
                    self.assertEqual(self.machine.run([exe], env=env).returncode, 2)
                else:
                    wait_file = self.c("C:\\sxrb\\waiting")
                    env = dict(self.machine.env, SX_PLUGIN_WAIT="BeforeDeleteTempFiles",
                               SX_PLUGIN_WAIT_FILE="C:\\sxrb\\waiting")
                    self.kill_when(exe, lambda: os.path.exists(wait_file), env)
                    os.remove(wait_file)
                    # Registered when the run was killed; the next setup undoes the run first.
                    self.assertIn(folder.lower() + "\\classes.dll",
                                  (self.machine.reg_query(COM_CLASS, "/ve", view) or "").lower())
                    self.assertEqual(self.run_setup(self.build("1")), 0)
                    self.assertEqual(self.journals(), [])
                if over:
                    self.assertEqual(read(dll), read(server))
                    self.assertIn(folder.lower() + "\\classes.dll",
                                  (self.machine.reg_query(COM_CLASS, "/ve", view) or "").lower(),
                                  "version 1's server is registered as before the run")
                    self.assertEqual(self.uninstall(before), 0)
                self.assertIsNone(self.machine.reg_query(COM_CLASS.rsplit("\\", 1)[0], view),
                                  "the class names a file that the undo removed")
                self.assertFalse(os.path.exists(dll))
                self.assertIsNone(self.machine.reg_query(UNINSTALL_KEY + "SxR com", view))

    def links(self):
        return glob.glob(self.c("C:\\users") + "/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/SxR lp")

    def test_every_path_in_a_long_target_folder_works_and_every_failed_step_fails_the_run(self):
        # Each case: /DIR=, the [Ini Files] path, the link's target in bin, keep_copy_path, the exit
        # code, what the log names.
        blocked = "C:\\sxrb\\blocked"
        ini_folder = "C:\\sxrb\\ini folder"
        ini = "<TargetDir>\\app.ini"
        cases = [
            ("everything in a long folder", LONG_DIR, ini, "app.exe", None, 0, None),
            ("an INI path that is a folder, in a long folder", LONG_DIR, ini_folder, "app.exe", None, 8,
             ['The setup INF\'s line "%s=AppIni" in [Ini Files] fails: its INI file "%s" cannot be read'
              % (ini_folder, ini_folder)]),
            # No short name, so no form that a link holds.
            ("a link to a long path that is not there", LONG_DIR, ini, "missing.exe", None, 8,
             ['The setup INF\'s line "SxR lp\\App=<TargetDir>\\bin\\missing.exe" in [ShellLinks.ProgramsCU] cannot be '
              'made into the shortcut "', '\\SxR lp\\App.lnk" to "%s\\bin\\missing.exe": its target or icon is too long '
              'for a shortcut and has no short name' % LONG_DIR]),
            ("a kept copy whose folder is a file", "C:\\sxrb\\short", ini, "app.exe", blocked + "\\setup.exe", 8,
             ['The setup program\'s copy "%s\\setup.exe" (keep_copy_path) cannot be kept: its folder cannot be '
              'created.' % blocked]),
        ]
        for case, folder, ini, target, keep, code, reason in cases:
            with self.subTest(case):
                self.reset()
                for left in self.links():
                    shutil.rmtree(left)
                os.makedirs(self.c(ini_folder))
                write(self.c(blocked), b"a file where the copy's folder would be")
                pkg = Package(self, "lp")
                pkg.payload("app.exe", b"MZ long app")
                pkg.payload("app.ini", b"; the program's settings\r\n[Main]\r\nName=app\r\n")
                pkg.payload("setup.inf", crlf(TARGET_INF.format(ini=ini, link=target)))
                keep_lines = "keep_copy_path = '%s'\nkeep_copy_key = 'Software\\SxR copy'" % keep if keep else ""
                exe = pkg.build(TARGET_MANIFEST.format(keep=keep_lines))
                shutil.copy(exe, self.c("C:\\sxrb-lp.exe"))
                before = self.state("lp")
                log = "C:\\sxrb-logs\\lp.log"
                self.assertEqual(self.run_setup("C:\\sxrb-lp.exe", "/DIR=" + folder, "/LOG=" + log), code)
                entries = "".join(all_log_entries(self.c(log)))
                if code != 0:
                    # Undone: the machine as it was, the step and its line in the log.
                    for fragment in reason:
                        self.assertIn(fragment, entries)
                    self.assertEqual(self.state("lp"), before)
                    self.assertEqual(self.links(), [])
                    self.assertIsNone(self.machine.reg_query("HKCU\\Software\\SxR copy"))
                    self.assertEqual(self.journals(), [])
                    continue
                self.assertEqual(len(folder), 300)
                self.assertRegex(self.machine.reg_query("HKCU\\Software\\SxR\\Long"),
                                 r"(?m)InstallDir\s+REG_SZ\s+" + re.escape(folder) + r"\r?$")
                self.assertEqual(read(self.c(folder + "\\app.ini")),
                                 b"; the program's settings\r\n[Main]\r\nName=app\r\nMode=long\r\n")
                data = read(self.c(folder + "\\SxR lp.del")).decode("latin-1")
                self.assertIn("ProgramName=SxR lp", data)
                self.assertIn(folder + "\\bin\\app.exe", data)
                [links] = self.links()
                link = "C:\\" + os.path.relpath(links, self.machine.drive_c).replace("/", "\\") + "\\App.lnk"
                # The link holds the program by a name of the classic length that leads to it.
                result = self.machine.run([LINK_TARGET, link, folder + "\\bin\\app.exe"])
                self.assertEqual(result.returncode, 0, result.stdout)
                stored = re.search(r"target=(.*)", result.stdout).group(1).strip()
                self.assertLess(len(stored), 260)
                self.assertIn("same=yes", result.stdout)
                registration = self.machine.reg_query(UNINSTALL_KEY + "SxR lp")
                self.assertEqual(self.uninstall(registration), 0)
                self.assertEqual(self.state("lp"), before)
                self.assertEqual(self.links(), [])

if __name__ == "__main__":
    unittest.main(verbosity=2)
