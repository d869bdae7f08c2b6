#!/usr/bin/env python3
"""The administrator test for real: an ordinary Linux user runs the stub in a prefix of its
own whose Windows folder it cannot write. The run must end at the second test with the
missing-rights notice, before any hook or file, and leave nothing behind."""
import glob
import os
import pwd
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_silent_install import ROOT, WORK, Package, log_entries, read  # noqa: E402

USER = "sxtest"
PLUGIN = os.environ.get("SX_TEST_PLUGIN", os.path.join(ROOT, "build/win32/tests/sx_test_plugin.dll"))


@unittest.skipUnless(os.geteuid() == 0, "needs root to create the ordinary user")
class AccessRights(unittest.TestCase):
    def setUp(self):
        try:
            pwd.getpwnam(USER)
        except KeyError:
            subprocess.run(["useradd", "-m", USER], check=True)
        template = subprocess.run([os.path.join(ROOT, "scripts/wine-env.sh"), "template"], capture_output=True,
                                  text=True, check=True).stdout.strip()
        # Outside the project's folders, which the user may not be able to enter.
        self.base = "/tmp/sx-access-%d" % os.getpid()
        shutil.rmtree(self.base, ignore_errors=True)
        os.makedirs(self.base + "/tmp")
        self.prefix = self.base + "/prefix"
        subprocess.run(["cp", "-a", template, self.prefix], check=True)
        subprocess.run(["chown", "-R", USER + ":" + USER, self.base], check=True)
        self.windows = os.path.join(self.prefix, "drive_c", "windows")
        os.chmod(self.windows, 0o555)

    def tearDown(self):
        subprocess.run(["runuser", "-u", USER, "--", "env", "-i", "PATH=/usr/bin:/bin", "WINEPREFIX=" + self.prefix,
                        "TMPDIR=" + self.base + "/tmp", "timeout", "30", "wineserver", "-k"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(self.windows, 0o755)
        shutil.rmtree(self.base, ignore_errors=True)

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
        result = subprocess.run(
            ["runuser", "-u", USER, "--", "env", "-i", "PATH=/usr/bin:/bin", "HOME=/home/" + USER,
             "TMPDIR=" + self.base + "/tmp", "WINEPREFIX=" + self.prefix, "WINEDEBUG=-all", "WINEARCH=win32",
             "WINEDLLOVERRIDES=mscoree,mshtml=", "SX_PLUGIN_LOG=" + calls, "timeout", "180", "wine", setup],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
        self.assertEqual(result.returncode, 0)  # the notice has severity 0
        self.assertEqual(log_entries(log), [
            "Hidden Message (Setup Message Code 753): \r\n\r\nTo install this program you must have the \r\n"
            "administrator access rights. \r\nPlease log on to the system as an administrator, \r\nthen run the setup again."])
        self.assertFalse(os.path.exists(calls), "a hook was called")
        self.assertFalse(os.path.exists(os.path.join(drive_c, "sxe2e")))
        # The test that passed left nothing in the program-files folder.
        self.assertEqual(sorted(os.listdir(os.path.join(drive_c, "Program Files"))), program_files)
        self.assertEqual(glob.glob(os.path.join(drive_c, "Program Files", "tmp~*")), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
