#!/usr/bin/env python3
"""The command-line switches of an administrator's deployment, under Wine: each on a package
that would otherwise ask, the combinations that are used together, and each bad value."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (SharedPrefixTest, ABORTED, COMPLETED, MARKER, PROGRAM_FILES, ROOT, UNINSTALL_KEY, WIN64, WORK, Package,  # noqa: E402
                     all_log_entries, c_path, check_no_window, clean, log_entries, prepare_log, program, read, reg,
                     reg_delete, report_path, run_wine, unattended, watched, wine_env, win_path, write)

UNINSTALLER = program("SX_UNINSTALLER", "build/win32/sxuninst.exe")
RUN_REGISTERED = program("SX_RUN_REGISTERED", "build/win32/tests/run_registered.exe")
EXIT_8 = "Hidden Message (Setup Exit Code 275): \r\n\r\nExit code 8: the setup failed."


def run_told(args, timeout=60):
    """Runs a program to its end and returns its exit code and what it wrote to standard error.
    A window would wait for nobody: the watcher ends the run at once and fails the test."""
    report = report_path(os.path.join(WORK, "told"))
    watch = unattended(args)
    proc = subprocess.run([os.path.join(ROOT, "scripts/wine-run.sh")] + (watched(args, report) if watch else args),
                          env=wine_env(), timeout=timeout, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    if watch:
        check_no_window(args, report)
    return proc.returncode, proc.stderr.decode("latin-1")

# Asks everything a setup can ask: a run that shows a window hangs until wine-run's timeout.
ASKING = r"""
[package]
setup_name = "Switch Setup"
product_name = "Switch Product"
%(extra)s
[target]
ask_folder = true
numbered_folder = true
default_folder = 'C:\sxe2e\switch-default'
[[files]]
source = "a.txt"
[messages]
"3" = "Install <ProductName>?"
"20" = "Terms."
"21" = "Setup%%d"
"""


def label(entry):
    return entry.split(" (", 1)[1].split("): ", 1)[0]


class Switches(SharedPrefixTest):
    def package(self, extra="", name="setup"):
        pkg = Package(self, name)
        pkg.payload("a.txt", b"switched")
        return pkg, pkg.build(ASKING % {"extra": extra})

    def log_path(self, name):
        """A log of the command line's: in a folder that does not exist yet."""
        folder = c_path("C:\\sxe2e\\switch-logs")
        subprocess.run(["rm", "-rf", folder])
        return os.path.join(folder, "deep", name), "C:\\sxe2e\\switch-logs\\deep\\" + name

    def quiet_package(self):
        """The asking package without its final notice, welcome and licence."""
        pkg = Package(self, "quiet")
        pkg.payload("a.txt", b"switched")
        return pkg.build((ASKING % {"extra": "final_message = false"}).replace('"3" = "Install <ProductName>?"\n', "")
                         .replace('"20" = "Terms."\n', ""))

    def test_unattended_alone_installs_into_the_default_folder_as_it_is(self):
        # Nothing asked, and no numbered sub-folder.
        clean("C:\\sxe2e\\switch-default")
        _, exe = self.package()
        self.assertEqual(run_wine([exe, "/S"]), 0)
        self.assertEqual(read(c_path("C:\\sxe2e\\switch-default\\a.txt")), b"switched")

    def test_target_folder_alone_asks_for_no_folder(self):
        # On a package without final notice: no folder dialog, no numbered sub-folder.
        clean(PROGRAM_FILES + "\\sxe2e-switch")
        self.assertEqual(run_wine([self.quiet_package(), "/DIR=<ProgramFilesDir>\\sxe2e-switch\\alone"]), 0)
        self.assertEqual(read(c_path(PROGRAM_FILES + "\\sxe2e-switch\\alone\\a.txt")), b"switched")
        clean(PROGRAM_FILES + "\\sxe2e-switch")

    def test_log_alone_is_made_with_its_folders_and_tells_the_run(self):
        clean("C:\\sxe2e\\switch-dir")
        linux_log, windows_log = self.log_path("quiet.log")
        self.assertEqual(run_wine([self.quiet_package(), "/DIR=C:\\sxe2e\\switch-dir\\logged", "/LOG=" + windows_log,
                                   "-NoRestart", "/PASSWORDFILE=C:\\sxe2e\\unused.pwd"]), 0)
        self.assertEqual(log_entries(linux_log), [])
        # The summary that a deployment reads: what ran, how, where its files went, how it ended.
        entries = all_log_entries(linux_log)
        self.assertEqual([label(e) for e in entries], ["Setup Summary Code 274", "Setup Summary Code 274",
                                                       "Setup Exit Code 275"])
        self.assertRegex(entries[0], r"\r\n\r\nProduct: Switch Product\r\nVersion: \r\nPublisher: \r\nSetup program: "
                                     r"[A-Z]:\\.*quiet\.exe\r\nCommand line: .*/DIR=C:\\sxe2e\\switch-dir\\logged .*"
                                     r"-NoRestart /PASSWORDFILE=\*\*\*\r\nLanguage: en \(0x0409\)$")
        self.assertEqual(entries[1].split("\r\n\r\n", 1)[1],
                         "Target folder: C:\\sxe2e\\switch-dir\\logged\\\r\nFiles written: 1 (8 bytes)\r\n"
                         "Skipped by the client DLL: 0\r\nIn use, to be replaced at the next restart: 0\r\n"
                         "Not written, Ignore chosen after an error: 0")
        self.assertEqual(entries[2], "Hidden Message (Setup Exit Code 275): \r\n\r\nExit code 0: the setup completed.")

    def test_switches_together_with_a_target_folder_that_takes_the_rest_of_the_line(self):
        # The NSIS habit of a /D= that takes the rest of the line.
        clean("C:\\sxe2e\\switch-dir")
        _, exe = self.package()
        linux_log, windows_log = self.log_path("together.log")
        self.assertEqual(run_wine([exe, "/VERYSILENT", "/LOG=" + windows_log, "/D=C:\\sxe2e\\switch-dir\\with", "blank"]), 0)
        self.assertEqual(read(c_path("C:\\sxe2e\\switch-dir\\with blank\\a.txt")), b"switched")
        self.assertEqual([label(e) for e in log_entries(linux_log)],
                         ["Welcome Message Code 262", "Accept License Code 263", "Setup Message Code 261"])
        self.assertEqual(log_entries(linux_log)[-1], COMPLETED)

    def test_an_encrypted_package_unattended_with_its_password_in_a_file(self):
        _, exe = self.package('password = "S3cret pass"')
        secret = os.path.join(os.path.dirname(exe), "password.txt")
        wrong = os.path.join(os.path.dirname(exe), "wrong.txt")
        with open(secret, "wb") as f:
            f.write(b"\xef\xbb\xbfS3cret pass\r\nnext line is no part of it\r\n")
        with open(wrong, "wb") as f:
            f.write(b"s3cret pass\n")
        cases = [  # switches, exit code, what the log says at its start
            (["/PASSWORDFILE=" + win_path(secret)], 0, "Welcome Message Code 262"),
            (["/PASSWORDFILE=" + win_path(wrong)], 8, "is not the password of this package"),
            (["/PASSWORDFILE=C:\\no\\such\\file.txt"], 8, "cannot be read"),
            ([], 8, "needs its password in a file"),  # a dialog would wait for nobody
        ]
        for extra, code, first in cases:
            clean("C:\\sxe2e\\switch-dir")
            linux_log, windows_log = self.log_path("secret.log")
            self.assertEqual(run_wine([exe, "/S", "/DIR=C:\\sxe2e\\switch-dir", "/LOG=" + windows_log] + extra), code, extra)
            entries = log_entries(linux_log)
            self.assertTrue(any(first in e for e in entries), (extra, entries))
            self.assertEqual(entries[-1], COMPLETED if code == 0 else ABORTED, extra)
            self.assertNotIn(b"ecret pass", read(linux_log), "the password reached the log")
            self.assertEqual(os.path.exists(c_path("C:\\sxe2e\\switch-dir\\a.txt")), code == 0, extra)

    def test_bad_values_end_the_run_before_anything_is_installed(self):
        clean("C:\\sxe2e\\switch-bad")
        clean("C:\\sxe2e\\switch-default")
        os.makedirs(c_path("C:\\sxe2e\\switch-bad"))
        with open(c_path("C:\\sxe2e\\switch-bad\\a file"), "wb") as f:
            f.write(b"in the way")
        _, exe = self.package()
        fixed = Package(self, "fixed")
        fixed.payload("a.txt", b"x")
        fixed_exe = fixed.build(r"""
[package]
silent = true
[[folders]]
path = 'C:\sxe2e\switch-bad\fixed'
[[files]]
source = "a.txt"
folder = 0
""")
        cases = [  # program, switches, what the log says
            (exe, ["/DIR="], "/DIR= needs a value"),
            (exe, ["/LOG"], "/LOG needs a value"),
            (exe, ["/DIR=C:\\sxe2e\\switch-bad\\a file\\sub"], "cannot be created"),
            (fixed_exe, ["/DIR=C:\\sxe2e\\switch-bad\\other"], "installs every file into a folder of its own"),
            # Folders that belong to the system or to everything on a drive, and paths that
            # depend on where the run happens to start.
            (exe, ["/DIR=C:\\"], "is the root of a drive"),
            (exe, ["/DIR=<WindowsDir>"], "a folder of the system"),
            (exe, ["/DIR=C:\\windows\\system32\\"], "a folder of the system"),
            (exe, ["/DIR=..\\.."], "is not a full path"),
            (exe, ["/DIR=switch-bad"], "is not a full path"),
            (exe, ["/DIR=C:\\sxe2e\\..\\windows"], 'holds ".."'),
        ]
        for program, switches, says in cases:
            log = prepare_log(os.path.basename(program))
            self.assertEqual(run_wine([program, "/S"] + switches), 8, switches)
            told = [e for e in log_entries(log) if label(e) == "Command Line Code 268"]
            self.assertEqual(len(told), 1, switches)
            self.assertIn(says, told[0])
        # The log that the command line names gets a switch's error too.
        linux_log, windows_log = self.log_path("bad.log")
        self.assertEqual(run_wine([exe, "/S", "/LOG=" + windows_log, "/DIR="]), 8)
        self.assertIn("/DIR= needs a value", log_entries(linux_log)[0])
        # A log that cannot be written: the run does not start (and has nowhere to say so).
        self.assertEqual(run_wine([exe, "/S", "/LOG=C:\\sxe2e\\switch-bad\\a file\\setup.log"]), 8)
        for path in ("C:\\sxe2e\\switch-bad\\fixed", "C:\\sxe2e\\switch-bad\\other", "C:\\sxe2e\\switch-default\\a.txt"):
            self.assertFalse(os.path.exists(c_path(path)), path)

    def test_a_line_that_cannot_be_followed_ends_the_run_before_any_window(self):
        # On the package that asks everything and ends with a notice: run as it is, it would
        # wait at a window for nobody.
        clean("C:\\sxe2e\\switch-default")
        _, exe = self.package()
        secret = os.path.join(os.path.dirname(exe), "secret.pwd")
        with open(secret, "wb") as f:
            f.write(b"s3cret from the file\r\n")
        uninstaller = [UNINSTALLER, "C:\\sxe2e\\no-such.del"]
        cases = [  # command line, what the log and standard error say
            ([exe, "/S=1"], "/S=1: /S takes no value"),
            ([exe, "-silent=yes"], "-silent=yes: /S takes no value"),
            ([exe, "/DIR"], "/DIR needs a value: /DIR=..."),
            ([exe, "-S", "/LOG="], "/LOG= needs a value"),
            ([exe, "/SP-"], '"/SP-" is not a switch of this setup'),
            # An unquoted folder with blanks: its words are no module.
            ([exe, "-S", "/DIR=C:\\Program", "Files\\X", "Y"], '"Y" is no switch'),
            ([exe, "/S", "/DIR=C:\\Program", "Files\\X"], '"Files\\X" is neither a switch nor a file'),
            ([exe, "/S", "/PASSWORD=s3cret pw"], "/PASSWORD=*** is not a switch of this setup"),
            ([exe, "/S", "/PASSWORD=s3cret", "pw"], "/PASSWORD=*** is followed by words that are no switch"),
            ([exe, "/PASSWORDFILE=" + win_path(secret), "/S", "/X"], '"/X" is not a switch'),
            (uninstaller + ["-S=1"], "-S=1: /S takes no value"),
            (uninstaller + ["/X"], '"/X" is not a switch of this setup'),
            (uninstaller + ["-S", "/LOG"], "/LOG needs a value"),
            (uninstaller + ["-S", "/PASSWORD=s3cret"], "/PASSWORD=*** is not a switch"),
        ]
        for args, says in cases:
            log = prepare_log(os.path.basename(args[0]))
            code, told = run_told(args)
            self.assertEqual(code, 8, args)
            entries = all_log_entries(log)
            self.assertEqual([label(e) for e in entries],
                             ["Command Line Code 268"] + (["Setup Exit Code 275"] if args[0] == exe else []), args)
            self.assertTrue(entries[0].startswith("Error (Command Line Code 268)"), entries)
            self.assertIn(says, entries[0])
            self.assertIn(says, told.replace("\r\n", "\n"))
            self.assertNotIn(b"s3cret", read(log), args)
            self.assertNotIn("s3cret", told, args)
        self.assertFalse(os.path.exists(c_path("C:\\sxe2e\\switch-default\\a.txt")))

    def test_the_uninstallers_own_errors_in_a_silent_run_show_no_window(self):
        for args, says in [(["-S"], "No uninstall data file was named"),
                           (["-S", "C:\\sxe2e\\no-such.del"], "no-such.del")]:
            log = prepare_log(os.path.basename(UNINSTALLER))
            code, _ = run_told([UNINSTALLER] + args)
            self.assertEqual(code, 8, args)
            entries = all_log_entries(log)
            self.assertEqual(len(entries), 1, entries)
            self.assertTrue(entries[0].startswith("Error (Uninstall Data Code 270)"), entries)
            self.assertIn(says, entries[0])

    def test_a_quoted_folder_that_ends_in_a_backslash_keeps_the_switch_after_it(self):
        # The line exactly as a deployment tool hands it to the system, which would take the
        # closing quote for part of the folder and the /LOG= after it for more of it.
        clean("C:\\sxe2e\\switch-dir")
        linux_log, windows_log = self.log_path("trailing.log")
        key = UNINSTALL_KEY + "Switch Raw Line"
        self.addCleanup(reg_delete, key)
        line = '%s /S /DIR="C:\\sxe2e\\switch-dir\\Trailing\\" /LOG=%s' % (win_path(self.quiet_package()), windows_log)
        reg("add", key, "/v", "SilentUninstall", "/d", line, "/f", *(["/reg:32"] if WIN64 else []))
        self.assertIn(line, reg("query", key, "/v", "SilentUninstall", *(["/reg:32"] if WIN64 else [])).stdout)
        self.assertEqual(run_wine([RUN_REGISTERED, "Switch Raw Line", "SilentUninstall"]), 0)
        self.assertEqual(read(c_path("C:\\sxe2e\\switch-dir\\Trailing\\a.txt")), b"switched")
        self.assertIn("Target folder: C:\\sxe2e\\switch-dir\\Trailing\\\r\n", all_log_entries(linux_log)[1])

    def test_help_in_an_unattended_run_goes_to_the_log_without_a_window(self):
        _, exe = self.package()
        linux_log, windows_log = self.log_path("help.log")
        # A window would wait for nobody: the run would end only at wine-run's time-out.
        self.assertEqual(run_wine([exe, "/S", "/?", "/LOG=" + windows_log], timeout=60), 0)
        entries = log_entries(linux_log)
        self.assertEqual(len(entries), 1, entries)
        self.assertIn("/PASSWORDFILE=file", entries[0])
        self.assertIn("Exit codes: 0 completed", entries[0])
        for code in (1, 2, 5, 8, 1618, 3010):
            self.assertIn(" %d " % code, entries[0].split("Exit codes:")[1])

    def test_unattended_upgrade_removes_the_earlier_version_only_when_asked(self):
        key = UNINSTALL_KEY + "Switch Old"
        tools = c_path("C:\\sxe2e\\switch-old")
        subprocess.run(["rm", "-rf", tools])
        os.makedirs(tools)
        with open(MARKER, "rb") as f, open(os.path.join(tools, "uninst.exe"), "wb") as out:
            out.write(f.read())
        self.addCleanup(reg_delete, key)
        reg("add", key, "/v", "SilentUninstall", "/d",
            "C:\\sxe2e\\switch-old\\uninst.exe /silent \"C:\\sxe2e\\switch-old\\old.del\"", "/f")
        pkg = Package(self, "upgrade")
        pkg.payload("a.txt", b"version 2")
        exe = pkg.build(r"""
[package]
silent = true
product_name = "Switch New"
[uninstall]
previous_versions = ["Switch Old"]
[[folders]]
path = 'C:\sxe2e\switch-new'
[[files]]
source = "a.txt"
folder = 0
""")
        cases = [([], {}, 8), (["/REMOVEPREVIOUS"], {"SX_MARKER_EXIT": "1"}, 8), (["/REMOVEPREVIOUS"], {}, 0)]
        for switches, env, code in cases:
            clean("C:\\sxe2e\\switch-new")
            ran = os.path.join(tools, "uninst.exe.ran")
            if os.path.exists(ran):
                os.remove(ran)
            log = prepare_log(os.path.basename(exe))
            self.assertEqual(run_wine([exe] + switches, env=dict(wine_env(), **env)), code, (switches, env))
            entries = log_entries(log)
            self.assertEqual(label(entries[0]), "Setup Message Code 262")
            self.assertEqual(entries[0].startswith("Error"), not switches, "asked and refused without the switch")
            self.assertEqual("run it again with /REMOVEPREVIOUS" in entries[0], not switches, "the error names the switch")
            self.assertEqual(os.path.exists(ran), bool(switches))
            if switches:
                self.assertIn(b"/silent", read(ran))  # the silent command, as registered
            self.assertEqual(os.path.exists(c_path("C:\\sxe2e\\switch-new\\a.txt")), code == 0)
        self.assertIn("Switch Old was removed by", log_entries(log)[1])

    def test_a_target_folder_that_is_no_products_own_is_refused(self):
        exe = self.quiet_package()
        stamp = c_path("C:\\sxe2e\\switch-refused.stamp")
        os.makedirs(os.path.dirname(stamp), exist_ok=True)
        write(stamp, b"")
        cases = [  # /DIR=, what the reason says
            ("C:\\windows\\fonts", "is inside the Windows folder"),
            ("C:\\windows\\system32\\drivers", "is inside the Windows folder"),
            ("<WindowsDir>", "is the Windows folder"),
            ("C:\\windows\\system32\\", "is inside the Windows folder"),
            ("<ProgramFilesDir>", "is a programs folder"),
            ("<ProgramFilesDir>\\", "is a programs folder"),
            (PROGRAM_FILES.upper(), "is a programs folder"),
            ("<CommonFilesDir>", "is the shared programs folder"),
            ("<TempDir>", "is the temporary folder"),
            ("<TempDir>\\sxe2e-product", "is inside the temporary folder"),
            ("<sh:Common Desktop>", "is the public desktop"),
            ("<sh:Desktop>", "is the user's desktop"),
            ("C:\\users", "is the folder of the users' profiles"),
            ("C:\\users\\Public", "is the root of a profile"),
            ("C:\\", "is the root of a drive"),
        ]
        for folder, says in cases:
            log = prepare_log(os.path.basename(exe))
            self.assertEqual(run_wine([exe, "/S", "/DIR=" + folder]), 8, folder)
            told = [e for e in log_entries(log) if label(e) == "Command Line Code 268"]
            self.assertEqual(len(told), 1, (folder, log_entries(log)))
            self.assertIn(says, told[0])
            if "<" not in folder:
                self.assertIn('The target folder "%s" %s' % (folder, says), told[0])
        written = subprocess.run(["find", c_path("C:\\"), "-name", "a.txt", "-newer", stamp], capture_output=True,
                                 text=True).stdout.split()
        self.assertEqual(written, [], "nothing was installed")
        # A folder of its own below the programs folder is the product's.
        clean(PROGRAM_FILES + "\\sxe2e-acme")
        self.assertEqual(run_wine([exe, "/S", "/DIR=<ProgramFilesDir>\\sxe2e-acme"]), 0)
        self.assertEqual(read(c_path(PROGRAM_FILES + "\\sxe2e-acme\\a.txt")), b"switched")
        clean(PROGRAM_FILES + "\\sxe2e-acme")

    def test_earlier_versions_are_looked_for_only_in_the_lists_of_the_setups_own_scope(self):
        # A per-machine setup may run elevated: what a user wrote into the user's own list must
        # not run there. A per-user setup removes only the user's own earlier versions.
        user_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Switch Planted"
        machine_key = UNINSTALL_KEY + "Switch Planted"
        tools = c_path("C:\\sxe2e\\switch-planted")
        clean("C:\\sxe2e\\switch-planted")
        os.makedirs(tools)
        with open(MARKER, "rb") as f, open(os.path.join(tools, "uninst.exe"), "wb") as out:
            out.write(f.read())
        ran = os.path.join(tools, "uninst.exe.ran")
        for key in (user_key, machine_key):
            self.addCleanup(reg_delete, key)
        machine_exe = self.upgrade_package("machine", "")
        user_exe = self.upgrade_package("user", "[setup]\nrequire_admin = false\n")
        cases = [  # program, the list the earlier version is planted in, whether its command runs
            (machine_exe, user_key, False),
            (user_exe, machine_key, False),
            (user_exe, user_key, True),
            (machine_exe, machine_key, True),
        ]
        for exe, key, runs in cases:
            for other in (user_key, machine_key):
                reg_delete(other)
            reg("add", key, "/v", "SilentUninstall", "/d", "C:\\sxe2e\\switch-planted\\uninst.exe /silent", "/f")
            clean("C:\\sxe2e\\switch-new")
            if os.path.exists(ran):
                os.remove(ran)
            log = prepare_log(os.path.basename(exe))
            self.assertEqual(run_wine([exe, "/REMOVEPREVIOUS"]), 0, (exe, key))
            self.assertEqual(os.path.exists(ran), runs, (exe, key))
            self.assertEqual(any("Switch Planted was removed by" in e for e in log_entries(log)), runs, (exe, key))
            self.assertEqual(read(c_path("C:\\sxe2e\\switch-new\\a.txt")), b"version 2")

    def upgrade_package(self, name, extra):
        pkg = Package(self, "planted-" + name)
        pkg.payload("a.txt", b"version 2")
        return pkg.build(r"""
[package]
silent = true
product_name = "Switch New"
%s[uninstall]
previous_versions = ["Switch Planted"]
[[folders]]
path = 'C:\sxe2e\switch-new'
[[files]]
source = "a.txt"
folder = 0
""" % extra)


if __name__ == "__main__":
    unittest.main(verbosity=2)
