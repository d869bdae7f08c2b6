#!/usr/bin/env python3
"""Files in use during an unattended install: written beside the target under a temporary
name and swapped in at the next restart through delayed moves. Each case runs in its own copy of a booted prefix, because it
changes the machine and restarts it (wineboot -r)."""
import glob
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (COMPLETED, HOLD, UNINSTALL_KEY, WIN64, Package, TMachine, log_entries, program,  # noqa: E402
                     quiet_uninstall_string, read, wait_for)

SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"
# Runs a program and prints its whole exit code: Wine hands Linux only the low byte of it.
RUN_MEASURED = program("SX_RUN_MEASURED", "build/win32/bench/win32/run_measured.exe")


class LockedFiles(unittest.TestCase):
    MANIFEST = r"""
[package]
silent = true
product_name = "SxE2E Locked"
[uninstall]
register = true
data_folder = 'C:\sxe2e'
[[folders]]
path = 'C:\sxe2e\locked'
uninstall = true
[[files]]
source = "a.dll"
folder = 0
[[files]]
source = "b.dll"
folder = 0
[[files]]
source = "free.txt"
folder = 0
"""

    def install_over_locked_files(self, machine):
        os.makedirs(machine.c("C:\\sxe2e\\locked"))
        for name in ("a.dll", "b.dll", "free.txt"):
            with open(machine.c("C:\\sxe2e\\locked\\" + name), "wb") as f:
                f.write(b"old " + name.encode())
        holders = []
        for name in ("a.dll", "b.dll"):
            target = machine.c("C:\\sxe2e\\locked\\" + name)
            holders.append(machine.start([HOLD, "C:\\sxe2e\\locked\\" + name]))
            self.assertTrue(wait_for(target + ".held"), "the helper did not take " + name)
        pkg = Package(self, "setup")
        for name in ("a.dll", "b.dll", "free.txt"):
            pkg.payload(name, b"new " + name.encode())
        exe = pkg.build(self.MANIFEST)
        shutil.copy(exe, machine.c("C:\\setup.exe"))
        with open(machine.c("C:\\setup.log"), "wb"):
            pass
        result = machine.run([RUN_MEASURED, "C:\\setup.exe"])
        self.assertIn(" exit=3010", result.stdout, result.stdout[-2000:])  # done once the machine restarts
        folder = machine.c("C:\\sxe2e\\locked")
        # The free file is replaced at once; the locked ones wait beside their targets.
        self.assertEqual(read(os.path.join(folder, "free.txt")), b"new free.txt")
        self.assertEqual(read(os.path.join(folder, "a.dll")), b"old a.dll")
        self.temps = sorted(glob.glob(os.path.join(folder, "tmp~*.tmp")))
        self.assertEqual([read(p) for p in self.temps], [b"new a.dll", b"new b.dll"])
        # The uninstaller will find the files under the names they will have.
        data = read(machine.c("C:\\sxe2e\\SxE2E Locked.del")).decode("latin-1")
        self.assertIn("[Files]\r\nC:\\sxe2e\\locked\\a.dll\r\nC:\\sxe2e\\locked\\b.dll\r\n"
                      "C:\\sxe2e\\locked\\free.txt\r\n", data)
        self.assertNotIn("tmp~", data)
        entries = log_entries(machine.c("C:\\setup.log"))
        self.assertEqual(entries, [
            "Hidden Message (Locked Files Code 260): \r\n\r\nThe files were extracted successfully.\r\n\r\n"
            "Some files are in use by the system; they will be updated when you restart the computer.",
            COMPLETED,
        ])
        for name in ("a.dll", "b.dll"):
            open(machine.c("C:\\sxe2e\\locked\\" + name) + ".release", "wb").close()
        for holder in holders:
            holder.wait(timeout=60)
        return folder

    def test_nt_family_registers_delayed_moves_that_a_restart_carries_out(self):
        machine = TMachine("nt")
        try:
            folder = self.install_over_locked_files(machine)
            pending = machine.reg_query(SESSION_MANAGER, "/v", "PendingFileRenameOperations") or ""
            first, second = (os.path.basename(p) for p in self.temps)
            self.assertIn(first, pending)
            self.assertIn(second, pending)
            self.assertLess(pending.find(first), pending.find(second))
            restart = machine.run(["wineboot", "-r"], timeout=120)
            self.assertEqual(restart.returncode, 0, restart.stderr[-2000:])
            self.assertEqual(read(os.path.join(folder, "a.dll")), b"new a.dll")
            self.assertEqual(read(os.path.join(folder, "b.dll")), b"new b.dll")
            self.assertFalse(os.path.exists(self.temps[0]))
        finally:
            machine.close()

    def test_a_second_setup_of_the_product_says_that_the_first_is_running(self):
        machine = TMachine("instance")
        try:
            pkg = Package(self, "setup")
            pkg.payload("free.txt", b"new")
            pkg.payload("licence.txt", b"Terms")
            # Interactive: the first waits at its licence, within its run.
            manifest = self.MANIFEST.replace("silent = true", 'license_file = "licence.txt"')
            for name in ("a.dll", "b.dll"):
                manifest = manifest.replace('[[files]]\nsource = "%s"\nfolder = 0\n' % name, "")
            shutil.copy(pkg.build(manifest), machine.c("C:\\setup.exe"))
            first = machine.start(["C:\\setup.exe"])
            try:
                log = machine.c("C:\\second.log")
                for _ in range(60):
                    # Until the first holds the product's setup, the second installs: undone.
                    result = machine.run([RUN_MEASURED, "C:\\setup.exe", "/S", "/LOG=C:\\second.log"])
                    if " exit=1618" in result.stdout:
                        break
                    shutil.rmtree(machine.c("C:\\sxe2e\\locked"), ignore_errors=True)
                    time.sleep(0.5)
                self.assertIn(" exit=1618", result.stdout, result.stdout[-2000:])
                self.assertIn("Another setup or uninstaller is running: the setup of SxE2E Locked.",
                              read(log).decode("latin-1"))
                self.assertFalse(os.path.exists(machine.c("C:\\sxe2e\\locked\\free.txt")))
            finally:
                first.kill()
        finally:
            machine.close()


class RestartReplacements(unittest.TestCase):
    """Version 2 of a product, installed while version 1's app.exe was in use, waits for the restart
    under a temporary name. A reinstall of version 1 or the uninstall before the restart takes that
    replacement back: its file goes, its entry in the system's list goes, another's entry stays."""
    MANIFEST = r"""
[package]
silent = true
product_name = "SxE2E Restart"
version = "{version}"
[uninstall]
register = true
data_folder = 'C:\sxe2e\data'
[[folders]]
path = 'C:\sxe2e\restart'
uninstall = true
[[files]]
source = "app.exe"
folder = 0
"""

    def setup_of(self, machine, version):
        pkg = Package(self, "restart-" + version)
        pkg.payload("app.exe", b"MZ app " + version.encode())
        exe = "C:\\setup-%s.exe" % version
        shutil.copy(pkg.build(self.MANIFEST.format(version=version)), machine.c(exe))
        return exe

    def pending(self, machine):
        return machine.reg_query(SESSION_MANAGER, "/v", "PendingFileRenameOperations") or ""

    def test_a_reinstall_or_an_uninstall_before_the_restart_takes_back_the_earlier_replacement(self):
        for case in ("reinstall of version 1", "uninstall"):
            with self.subTest(case):
                machine = TMachine("restart")
                try:
                    folder = machine.c("C:\\sxe2e\\restart")
                    # Another program's move at the restart, which must stay and be carried out.
                    os.makedirs(machine.c("C:\\sxe2e\\other"))
                    with open(machine.c("C:\\sxe2e\\other\\next.txt"), "wb") as f:
                        f.write(b"theirs, new")
                    machine.reg("add", SESSION_MANAGER, "/v", "PendingFileRenameOperations", "/t", "REG_MULTI_SZ",
                                "/d", "\\??\\C:\\sxe2e\\other\\next.txt\\0!\\??\\C:\\sxe2e\\other\\now.txt", "/f")
                    self.assertEqual(machine.run([self.setup_of(machine, "1")]).returncode, 0)
                    app = os.path.join(folder, "app.exe")
                    holder = machine.start([HOLD, "C:\\sxe2e\\restart\\app.exe"])
                    self.assertTrue(wait_for(app + ".held"), "the helper did not take app.exe")
                    result = machine.run([RUN_MEASURED, self.setup_of(machine, "2")])
                    self.assertIn(" exit=3010", result.stdout, result.stdout[-2000:])
                    temps = glob.glob(os.path.join(folder, "tmp~*.tmp"))
                    self.assertEqual([read(p) for p in temps], [b"MZ app 2"])
                    self.assertIn(os.path.basename(temps[0]), self.pending(machine))
                    # The program ends before the next step: nothing of version 1 is in use any more.
                    open(app + ".release", "wb").close()
                    holder.wait(timeout=60)
                    for extra in (".held", ".release"):
                        os.remove(app + extra)
                    if case == "uninstall":
                        registration = machine.reg_query(UNINSTALL_KEY + "SxE2E Restart")
                        program, data_file = quiet_uninstall_string(registration).split(" /S ", 1)
                        self.assertEqual(machine.run([program, "/S", data_file.strip('"')]).returncode, 0)
                    else:
                        # Version 1 over version 2 is a downgrade, which an unattended run makes only when told.
                        self.assertEqual(machine.run([self.setup_of(machine, "1"), "/ALLOWDOWNGRADE"]).returncode, 0)
                    pending = self.pending(machine)
                    self.assertNotIn(os.path.basename(temps[0]), pending, "the product's replacement is still waiting")
                    self.assertIn("next.txt\\0!\\??\\C:\\sxe2e\\other\\now.txt", pending, "another program's move is gone")
                    self.assertFalse(os.path.exists(temps[0]))
                    restart = machine.run(["wineboot", "-r"], timeout=120)
                    self.assertEqual(restart.returncode, 0, restart.stderr[-2000:])
                    # After the restart: version 1 as reinstalled, or nothing of the product.
                    if case == "uninstall":
                        self.assertFalse(os.path.exists(app))
                    else:
                        self.assertEqual(read(app), b"MZ app 1")
                    self.assertEqual(read(machine.c("C:\\sxe2e\\other\\now.txt")), b"theirs, new")
                    # What version 2 kept aside of the file in use went at the restart too.
                    self.assertEqual(glob.glob(os.path.join(folder, "tmp~*")), [])
                finally:
                    machine.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
