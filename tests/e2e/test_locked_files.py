#!/usr/bin/env python3
"""Files in use during an unattended install: written beside the target under a temporary
name and swapped in at the next restart, through delayed moves on the NT family and through
WININIT.INI on the 9x family. Each case runs in its own copy of a booted prefix, because it
changes the machine and restarts it (wineboot -r)."""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_silent_install import ROOT, HOLD, WORK, Package, log_entries, read  # noqa: E402

SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"
# Runs a program and prints its whole exit code: Wine hands Linux only the low byte of it.
RUN_MEASURED = os.environ.get("SX_RUN_MEASURED", os.path.join(ROOT, "build/win32/bench/win32/run_measured.exe"))


class TMachine:
    """A copy of the template prefix with a server of its own."""

    def __init__(self, name):
        template = subprocess.run([os.path.join(ROOT, "scripts/wine-env.sh"), "template"], capture_output=True,
                                  text=True, check=True).stdout.strip()
        self.prefix = os.path.join(WORK, "machines", name)
        shutil.rmtree(self.prefix, ignore_errors=True)
        os.makedirs(os.path.dirname(self.prefix), exist_ok=True)
        subprocess.run(["cp", "-a", template, self.prefix], check=True)
        env_text = subprocess.run([os.path.join(ROOT, "scripts/wine-env.sh"), "env"], capture_output=True, text=True,
                                  check=True).stdout
        self.env = dict(os.environ)
        for line in env_text.splitlines():
            for part in line.replace("export ", "").split(" "):
                if "=" in part:
                    key, value = part.split("=", 1)
                    self.env[key] = value.strip("'")
        self.env["WINEPREFIX"] = self.prefix
        self.drive_c = os.path.join(self.prefix, "drive_c")
        # The server and the services it starts outlive the call: they get no pipes of ours.
        subprocess.run(["timeout", "60", "wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["timeout", "120", "wine", "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, args, wine=True, timeout=120):
        """Runs a program to its end; its output goes through files, never pipes that a
        service started meanwhile could keep open."""
        cmd = (["wine"] if wine else []) + args
        out_path = self.prefix + ".out"
        with open(out_path, "w+") as out:
            proc = subprocess.run(["timeout", "--kill-after=10", str(timeout)] + cmd, env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
            out.seek(0)
            proc.stdout = proc.stderr = out.read()
        return proc

    def start(self, args):
        return subprocess.Popen(["timeout", "--kill-after=10", "180", "wine"] + args, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def c(self, path):
        return os.path.join(self.drive_c, *path[3:].split("\\"))

    def close(self):
        subprocess.run(["timeout", "30", "wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.prefix, ignore_errors=True)


def wait_for(path, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.1)
    return False


class LockedFiles(unittest.TestCase):
    MANIFEST = """
[package]
silent = true
product_name = "SxE2E Locked"
[uninstall]
register = true
data_folder = "C:\\\\sxe2e"
[[folders]]
path = "C:\\\\sxe2e\\\\locked"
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
        self.assertEqual(read(os.path.join(folder, "tmp~00000.tmp")), b"new a.dll")
        self.assertEqual(read(os.path.join(folder, "tmp~00001.tmp")), b"new b.dll")
        # The uninstaller will find the files under the names they will have.
        data = read(machine.c("C:\\sxe2e\\SxE2E Locked.del")).decode("latin-1")
        self.assertIn("[Files]\r\nC:\\sxe2e\\locked\\a.dll\r\nC:\\sxe2e\\locked\\b.dll\r\n"
                      "C:\\sxe2e\\locked\\free.txt\r\n", data)
        self.assertNotIn("tmp~", data)
        entries = log_entries(machine.c("C:\\setup.log"))
        self.assertEqual(entries, [
            "Hidden Message (Locked Files Code 260): \r\n\r\nThe files were extracted successfully.\r\n\r\n"
            "Some files are in use by the system; they will be updated when you restart the computer.",
            "Hidden Message (Setup Message Code 261): \r\n\r\nSetup completed.",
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
            pending = machine.run(["reg", "query", SESSION_MANAGER, "/v", "PendingFileRenameOperations"]).stdout
            self.assertIn("tmp~00000.tmp", pending)
            self.assertIn("tmp~00001.tmp", pending)
            self.assertLess(pending.find("tmp~00000.tmp"), pending.find("tmp~00001.tmp"))
            restart = machine.run(["wineboot", "-r"], timeout=120)
            self.assertEqual(restart.returncode, 0, restart.stderr[-2000:])
            self.assertEqual(read(os.path.join(folder, "a.dll")), b"new a.dll")
            self.assertEqual(read(os.path.join(folder, "b.dll")), b"new b.dll")
            self.assertFalse(os.path.exists(os.path.join(folder, "tmp~00000.tmp")))
        finally:
            machine.close()

    def test_9x_family_writes_wininit_ini(self):
        machine = TMachine("win98")
        try:
            self.assertEqual(machine.run(["winecfg", "-v", "win98"]).returncode, 0)
            self.install_over_locked_files(machine)
            pending = machine.run(["reg", "query", SESSION_MANAGER, "/v", "PendingFileRenameOperations"]).stdout
            self.assertNotIn("tmp~0000", pending)
            lines = read(machine.c("C:\\windows\\WININIT.INI")).decode("latin-1").split("\r\n")
            self.assertEqual(lines[0], "[rename]")
            # B was locked second, so its line stands first, right below the header.
            self.assertTrue(lines[1].lower().startswith("c:\\sxe2e\\locked\\b.dll="), lines)
            self.assertTrue(lines[2].lower().startswith("c:\\sxe2e\\locked\\a.dll="), lines)
            self.assertIn("tmp", lines[1].lower().split("=")[1])
        finally:
            machine.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
