#!/usr/bin/env python3
"""The administrator test for real: an ordinary Linux user runs the stub in a prefix of its
own whose Windows folder it cannot write. The run must end at the second test with the
missing-rights notice, before any hook or file, and leave nothing behind."""
import glob
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (ABORTED, GUI_DRIVER, ID_TEXT, IDOK, ORDINARY_USER, PLUGIN, SHOTS, OrdinaryUserPrefix,  # noqa: E402
                     Package, log_entries, wine_env)


@unittest.skipUnless(os.geteuid() == 0, "needs root to create the ordinary user")
class AccessRights(OrdinaryUserPrefix):
    def setUp(self):
        super().setUp()
        self.lock_windows_folder()

    def test_interactive_run_shows_the_missing_rights_notice(self):
        pkg = Package(self, "setup")
        pkg.payload("a.txt", b"a")
        exe = pkg.build(r"""
[setup]
require_admin = true
[[folders]]
path = 'C:\sxe2e\admin'
[[files]]
source = "a.txt"
folder = 0
[messages]
"3" = ""
"15" = "Understood"
""")
        setup = os.path.join(self.base, "setup.exe")
        shutil.copy(exe, setup)
        shutil.copy(GUI_DRIVER, os.path.join(self.base, "gui_driver.exe"))
        subprocess.run(["chown", "-R", ORDINARY_USER, self.base], check=True)
        os.chmod(self.windows, 0o555)
        display = "DISPLAY=" + wine_env()["DISPLAY"]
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
            self.assertEqual(texts[ID_TEXT], "To install this program you need administrator rights.\r\nPlease log on to the system as an administrator, "
                                        "then run the setup again.")
            self.assertEqual(texts[IDOK], "Understood")
            subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "test_access_rights-01-Information.png")],
                           env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(self.as_user(["wine"] + driver + ["click", "Information", str(IDOK)], display),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
            # The run did not happen, and says so before it ends.
            for _ in range(60):
                subprocess.run(self.as_user(["wine"] + driver + ["wait", "Information", "60000"], display),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
                with open(out, encoding="utf-8") as f:
                    texts = {c["id"]: c["text"] for c in json.load(f)["controls"]}
                if texts.get(ID_TEXT) == "Setup aborted.":
                    break
                time.sleep(0.5)
            self.assertEqual(texts[ID_TEXT], "Setup aborted.")
            subprocess.run(self.as_user(["wine"] + driver + ["click", "Information", str(IDOK)], display),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
            self.assertEqual(stub.wait(timeout=60), 5)
        finally:
            if stub.poll() is None:
                stub.kill()
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "drive_c", "sxe2e")))

    def test_ordinary_user_is_stopped_at_the_windows_folder(self):
        pkg = Package(self, "setup")
        pkg.payload("a.txt", b"a")
        exe = pkg.build(r"""
[package]
silent = true
[setup]
require_admin = true
[plugins]
client_dll = "%s"
[[folders]]
path = 'C:\sxe2e\admin'
[[files]]
source = "a.txt"
folder = 0
""" % PLUGIN)
        setup = os.path.join(self.base, "setup.exe")
        shutil.copy(exe, setup)
        drive_c = os.path.join(self.prefix, "drive_c")
        log = os.path.join(drive_c, "setup.log")
        open(log, "wb").close()
        calls = os.path.join(self.base, "calls.txt")
        subprocess.run(["chown", "-R", ORDINARY_USER, self.base], check=True)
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
