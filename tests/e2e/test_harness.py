#!/usr/bin/env python3
"""The harness's safety net, in a machine of its own (the runs that are ended leave their run
folders as a killed run does). The window watcher: an unattended run that shows a window fails
the test at once, naming the window, and leaves no process of the run behind; an unattended run
that shows nothing keeps its exit code. The traces check: what a test leaves in the registry of
either hive and view, or on drive C, is named and removed."""
import json
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (GUI_DRIVER, MARKER, PLUGIN, WORK, Package, TMachine, WindowShown, check_traces,  # noqa: E402
                     machine_state, win_path)

MANIFEST = r"""
[package]
%(silent)s
setup_name = "Watched Setup"
product_name = "Watched Product"
[[folders]]
path = 'C:\sxww\app'
[[files]]
source = "marker.exe"
folder = 0
[plugins]
client_dll = "%(plugin)s"
[command]
path = 'C:\sxww\app\marker.exe'
run = true
wait = true
"""


class WindowWatch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine = TMachine("window-watch")
        pkg = Package("window_watch", "silent")
        with open(MARKER, "rb") as f:
            pkg.payload("marker.exe", f.read())
        cls.silent = pkg.build(MANIFEST % {"silent": "silent = true", "plugin": PLUGIN})
        pkg = Package("window_watch", "asking")
        with open(MARKER, "rb") as f:
            pkg.payload("marker.exe", f.read())
        cls.asking = pkg.build(MANIFEST % {"silent": "", "plugin": PLUGIN})

    @classmethod
    def tearDownClass(cls):
        cls.machine.close()

    def top_level_windows(self):
        out = os.path.join(WORK, "window-watch-list.txt")
        self.assertEqual(self.machine.run([GUI_DRIVER, win_path(out), "list", "-"]).returncode, 0)
        with open(out, encoding="latin-1") as f:
            return f.read()

    def test_a_window_in_an_unattended_run_fails_at_once_naming_it(self):
        # Who shows it, the run, and what the failure must name.
        cases = [
            ("the plug-in of a silent package", self.silent, [], {"SX_PLUGIN_WINDOW": "BeforeExtractFiles"},
             "Plug-in question", "Continue after BeforeExtractFiles?"),
            ("the package's command, /S", self.asking, ["/S"], {"SX_MARKER_WINDOW": "Marker asks"},
             "Marker", "Marker asks"),
        ]
        for case, exe, args, env, caption, text in cases:
            with self.subTest(case):
                self.machine.env.update(env)
                started = time.time()
                try:
                    with self.assertRaises(WindowShown) as caught:
                        # Well below wine-run's time-out: a hang would fail here too.
                        self.machine.run([exe] + args, timeout=60)
                finally:
                    for name in env:
                        del self.machine.env[name]
                print("%s: failed after %.1f s" % (case, time.time() - started), file=sys.stderr)
                message = str(caught.exception)
                self.assertIn("caption %r" % caption, message)
                self.assertIn(text, message)
                # The run was ended with its window: nothing of it waits on the display.
                self.assertNotIn(json.dumps(caption), self.top_level_windows())

    def test_an_unattended_run_that_shows_nothing_keeps_its_exit_code(self):
        self.assertEqual(self.machine.run([self.silent]).returncode, 0)
        self.assertTrue(os.path.exists(self.machine.c("C:\\sxww\\app\\marker.exe.ran")), "the command ran")
        # Through the watcher, the command sees the words it would have seen without it.
        marker = os.path.join(WORK, "window_watch", "marker-words.exe")
        shutil.copy(MARKER, marker)
        self.machine.env["SX_MARKER_EXIT"] = "7"
        try:
            self.assertEqual(self.machine.run([marker, "a b", '/DIR="C:\\x\\"']).returncode, 7)
        finally:
            del self.machine.env["SX_MARKER_EXIT"]
        with open(marker + ".ran", encoding="latin-1") as f:
            self.assertEqual(f.read(), '"%s" "a b" /DIR=\\"C:\\x\\\\\\"' % win_path(marker))


class Traces(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine = TMachine("traces")

    @classmethod
    def tearDownClass(cls):
        cls.machine.close()

    def test_what_a_test_leaves_is_named_and_removed(self):
        # The suites' own folder is there before their tests, as in the shared prefix.
        os.makedirs(self.machine.c("C:\\sxe2e"), exist_ok=True)
        before = machine_state(self.machine.env)
        # What a faulty run could leave, and how the check names it (None: removed, not named).
        planted = [
            (["add", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SxTrace", "/f", "/reg:32"],
             "HKLM32\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SxTrace"),
            (["add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "SxTrace", "/d", "x", "/f"],
             "HKCU32\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\tSxTrace"),
            (["add", "HKCU\\Software\\SxTrace Vendor", "/f"], "HKCU32\\Software\\SxTrace Vendor"),
        ]
        for args, _ in planted:
            self.assertEqual(self.machine.reg(*args).returncode, 0, args)
        files = {"C:\\sxtrace\\left.txt": "C:/sxtrace", "C:\\sxe2e\\scratch\\run.txt": None}
        for path in files:
            os.makedirs(os.path.dirname(self.machine.c(path)), exist_ok=True)
            with open(self.machine.c(path), "w") as f:
                f.write("left")
        with self.assertRaises(AssertionError) as caught:
            check_traces("the planted test", before, self.machine.env)
        message = str(caught.exception)
        self.assertIn("the planted test left behind", message)
        for trace in [t for _, t in planted] + [t for t in files.values() if t]:
            self.assertIn(trace, message)
        self.assertNotIn("sxe2e", message)
        self.assertEqual(machine_state(self.machine.env), before, "everything planted is gone")
        # And a test that left nothing passes the check.
        check_traces("a clean test", before, self.machine.env)


if __name__ == "__main__":
    unittest.main(verbosity=2)
