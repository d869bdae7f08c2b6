#!/usr/bin/env python3
"""The administrator test for real: an ordinary Linux user runs the stub in a prefix of its
own whose Windows folder it cannot write. The run must end at the second test with the
missing-rights notice, before any hook or file, and leave nothing behind."""
import glob
import json
import os
import pwd
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_silent_install import ABORTED, ENV, ROOT, WORK, Package, log_entries, read  # noqa: E402

DRIVER = os.environ.get("SX_GUI_DRIVER", os.path.join(ROOT, "build/win32/tests/gui_driver.exe"))
SHOTS = os.path.join(ROOT, "build", "e2e-shots")

USER = "sxtest"
PLUGIN = os.environ.get("SX_TEST_PLUGIN", os.path.join(ROOT, "build/win32/tests/sx_test_plugin.dll"))


class OrdinaryUserPrefix(unittest.TestCase):
    """An ordinary Linux user with a copy of the booted prefix of its own, outside the project's
    folders (which the user may not be able to enter)."""
    NAME = "access"

    def setUp(self):
        try:
            pwd.getpwnam(USER)
        except KeyError:
            subprocess.run(["useradd", "-m", USER], check=True)
        template = subprocess.run([os.path.join(ROOT, "scripts/wine-env.sh"), "template"], capture_output=True,
                                  text=True, check=True).stdout.strip()
        self.base = "/tmp/sx-%s-%d" % (self.NAME, os.getpid())
        shutil.rmtree(self.base, ignore_errors=True)
        os.makedirs(self.base + "/tmp")
        self.prefix = self.base + "/prefix"
        subprocess.run(["cp", "-a", template, self.prefix], check=True)
        self.windows = os.path.join(self.prefix, "drive_c", "windows")

    def tearDown(self):
        subprocess.run(self.as_user(["wineserver", "-k"]), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        os.chmod(self.windows, 0o755)
        shutil.rmtree(self.base, ignore_errors=True)

    def lock_windows_folder(self):
        """The user owns the test's files, but cannot write the Windows folder, as on a real
        machine."""
        subprocess.run(["chown", "-R", USER + ":" + USER, self.base], check=True)
        os.chmod(self.windows, 0o555)

    def as_user(self, command, *extra):
        """The command line that runs COMMAND as the ordinary user in the test's prefix."""
        return (["runuser", "-u", USER, "--", "env", "-i", "PATH=/usr/bin:/bin", "HOME=/home/" + USER,
                 "TMPDIR=" + self.base + "/tmp", "WINEPREFIX=" + self.prefix, "WINEDEBUG=-all", "WINEARCH=win32",
                 "WINEDLLOVERRIDES=mscoree,mshtml="] + list(extra) + ["timeout", "180"] + command)


@unittest.skipUnless(os.geteuid() == 0, "needs root to create the ordinary user")
class AccessRights(OrdinaryUserPrefix):
    def setUp(self):
        super().setUp()
        self.lock_windows_folder()

    def test_interactive_run_shows_the_missing_rights_notice(self):
        pkg = Package(self, "setup")
        pkg.payload("a.txt", b"a")
        exe = pkg.build('[setup]\nrequire_admin = true\n[[folders]]\npath = "C:\\\\sxe2e\\\\admin"\n'
                        '[[files]]\nsource = "a.txt"\nfolder = 0\n[messages]\n"3" = ""\n"15" = "Understood"\n')
        setup = os.path.join(self.base, "setup.exe")
        shutil.copy(exe, setup)
        shutil.copy(DRIVER, os.path.join(self.base, "gui_driver.exe"))
        subprocess.run(["chown", "-R", USER, self.base], check=True)
        os.chmod(self.windows, 0o555)
        display = "DISPLAY=" + ENV["DISPLAY"]
        stub = subprocess.Popen(self.as_user(["wine", setup], display), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            out = os.path.join(self.base, "tmp", "window.json")
            driver = [os.path.join(self.base, "gui_driver.exe"), "Z:" + out.replace("/", "\\")]
            self.assertEqual(subprocess.run(self.as_user(["wine"] + driver + ["wait", "Information", "60000"], display),
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, timeout=120).returncode, 0)
            with open(out, encoding="utf-8") as f:
                texts = {c["id"]: c["text"] for c in json.load(f)["controls"]}
            self.assertEqual(texts[10], "To install this program you need administrator rights.\r\nPlease log on to the system as an administrator, "
                                        "then run the setup again.")
            self.assertEqual(texts[1], "Understood")
            subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "test_access_rights-01-Information.png")],
                           env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(self.as_user(["wine"] + driver + ["click", "Information", "1"], display),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
            # The run did not happen, and says so before it ends.
            for _ in range(60):
                subprocess.run(self.as_user(["wine"] + driver + ["wait", "Information", "60000"], display),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
                with open(out, encoding="utf-8") as f:
                    texts = {c["id"]: c["text"] for c in json.load(f)["controls"]}
                if texts.get(10) == "Setup aborted.":
                    break
                time.sleep(0.5)
            self.assertEqual(texts[10], "Setup aborted.")
            subprocess.run(self.as_user(["wine"] + driver + ["click", "Information", "1"], display),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
            self.assertEqual(stub.wait(timeout=60), 5)
        finally:
            if stub.poll() is None:
                stub.kill()
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "drive_c", "sxe2e")))

    def test_ordinary_user_is_stopped_at_the_windows_folder(self):
        pkg = Package(self, "setup")
        pkg.payload("a.txt", b"a")
        exe = pkg.build('[package]\nsilent = true\n[setup]\nrequire_admin = true\n[plugins]\nclient_dll = "%s"\n'
                        '[[folders]]\npath = "C:\\\\sxe2e\\\\admin"\n[[files]]\nsource = "a.txt"\nfolder = 0\n' % PLUGIN)
        setup = os.path.join(self.base, "setup.exe")
        shutil.copy(exe, setup)
        drive_c = os.path.join(self.prefix, "drive_c")
        log = os.path.join(drive_c, "setup.log")
        open(log, "wb").close()
        calls = os.path.join(self.base, "calls.txt")
        subprocess.run(["chown", "-R", USER, self.base], check=True)
        os.chmod(self.windows, 0o555)
        program_files = sorted(os.listdir(os.path.join(drive_c, "Program Files")))
        result = subprocess.run(self.as_user(["wine", setup], "SX_PLUGIN_LOG=" + calls),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
        self.assertEqual(result.returncode, 5)  # the exit code of missing rights
        self.assertEqual(log_entries(log), [
            "Hidden Message (Setup Message Code 753): \r\n\r\nTo install this program you need administrator rights.\r\n"
            "Please log on to the system as an administrator, then run the setup again.",
            ABORTED])
        self.assertFalse(os.path.exists(calls), "a hook was called")
        self.assertFalse(os.path.exists(os.path.join(drive_c, "sxe2e")))
        # The test that passed left nothing in the program-files folder.
        self.assertEqual(sorted(os.listdir(os.path.join(drive_c, "Program Files"))), program_files)
        self.assertEqual(glob.glob(os.path.join(drive_c, "Program Files", "tmp~*")), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
