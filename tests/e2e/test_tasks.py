#!/usr/bin/env python3
"""Tasks that the user chooses: a desktop link and a file association, each a setup INF
section of its own that is applied only when its task is chosen. Chosen by /TASKS=, by the
package's defaults, by the user's answers, or as the installed version chose; recorded in the
uninstall data file, whose uninstaller removes what the chosen sections made."""
import glob
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from gui import Setup, TGuiMachine, control  # noqa: E402
from harness import (ID_TEXT, IDNO, IDYES, SYSTEM_DIR, UNINSTALL_KEY, WIN64, Package, all_log_entries,  # noqa: E402
                     crlf, read, summary_entries)

UNINSTALLER = SYSTEM_DIR + "\\qvUninst.exe"
# The setup is a 32-bit program: its keys are read in the view it wrote them.
VIEW = ["/reg:32"] if WIN64 else []

MANIFEST = r"""
[package]
silent = {silent}
product_name = "SxT {tag}"
version = "{version}"
[target]
default_folder = 'C:\sxt\{tag}\app'
[setup]
setup_inf = "setup.inf"
[uninstall]
register = true
data_folder = 'C:\sxt\{tag}\data'
previous_versions = [{previous}]
[[files]]
source = "app.txt"
[[files]]
source = "setup.inf"
"""
TASKS = r"""
[tasks]
desktop = "Create a desktop shortcut"
[tasks.assoc]
text = "Open .sxt files with SxT"
default = false
"""
INF = r"""
[HKEY_CURRENT_USER]
-(uk)Software\SxT {tag}:Folder=<TargetDir>
[ShellLinks.DesktopCU:desktop]
SxT {tag}=<TargetDir>\app.txt
[HKEY_CURRENT_USER:assoc]
-(uk)Software\Classes\.sxt{tag}:=SxT.{tag}
-(uk)Software\Classes\SxT.{tag}\shell\open\command:="<TargetDir>\app.txt" "%1"
"""


class Tasks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine = TGuiMachine("tasks", desktop="sxtasks")
        # Wine links the profile's desktop to the Linux home: this machine's links stay in its copy.
        for desktop in glob.glob(os.path.join(cls.machine.drive_c, "users", "*", "Desktop")):
            if os.path.islink(desktop):
                os.unlink(desktop)
                os.makedirs(desktop)

    @classmethod
    def tearDownClass(cls):
        cls.machine.close()

    def c(self, path):
        return self.machine.c(path)

    def setup_program(self, tag, tasks=TASKS, version="1.0", silent=True, previous=""):
        pkg = Package(self, "%s-%s" % (tag, version))
        pkg.payload("app.txt", b"app " + version.encode())
        pkg.payload("setup.inf", crlf(INF.format(tag=tag)))
        exe = pkg.build(MANIFEST.format(tag=tag, version=version, silent="true" if silent else "false",
                                        previous=previous) + tasks)
        target = self.c("C:\\sxt\\setup-%s.exe" % tag)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(exe, target)
        return "C:\\sxt\\setup-%s.exe" % tag

    def install(self, tag, args=(), **options):
        """Runs the setup unattended with a log; its exit code, what it printed and the log."""
        program = self.setup_program(tag, **options)
        log = "C:\\sxt\\%s.log" % tag
        if os.path.exists(self.c(log)):
            os.remove(self.c(log))
        result = self.machine.run([program, "/S", "/LOG=" + log] + list(args))
        return result, self.c(log)

    def link(self, tag):
        found = glob.glob(os.path.join(self.machine.drive_c, "users", "*", "Desktop", "SxT %s.lnk" % tag))
        return found[0] if found else None

    def made(self, tag):
        """What the sections made: the desktop link, the association, the plain section's key."""
        return {"desktop": self.link(tag) is not None,
                "assoc": self.machine.reg_query("HKCU\\Software\\Classes\\SxT." + tag, *VIEW) is not None,
                "plain": self.machine.reg_query("HKCU\\Software\\SxT " + tag, *VIEW) is not None}

    def data_file(self, tag):
        return "C:\\sxt\\%s\\data\\SxT %s.del" % (tag, tag)

    def uninstall(self, tag):
        result = self.machine.run([UNINSTALLER, "/S", self.data_file(tag)], timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(self.made(tag), {"desktop": False, "assoc": False, "plain": False})
        self.assertFalse(os.path.exists(self.c("C:\\sxt\\%s" % tag)))
        self.assertIsNone(self.machine.reg_query(UNINSTALL_KEY + "SxT " + tag, *VIEW))

    def test_the_chosen_tasks_sections_are_applied_recorded_and_removed(self):
        cases = [
            # tag, the switch, what is made, the log's choice, the data file's lines
            ("defaults", [], {"desktop": True, "assoc": False}, "desktop (the package's defaults)",
             "Tasks=desktop\r\nTasksNotChosen=assoc"),
            ("assoc", ["/TASKS=assoc"], {"desktop": False, "assoc": True}, "assoc (/TASKS=)",
             "Tasks=assoc\r\nTasksNotChosen=desktop"),
            ("both", ["/TASKS=ASSOC,desktop"], {"desktop": True, "assoc": True}, "desktop,assoc (/TASKS=)",
             "Tasks=desktop,assoc\r\nTasksNotChosen="),
            ("none", ["/TASKS="], {"desktop": False, "assoc": False}, "none (/TASKS=)",
             "Tasks=\r\nTasksNotChosen=desktop,assoc"),
        ]
        for tag, args, chosen, logged, recorded in cases:
            with self.subTest(tag):
                result, log = self.install(tag, args)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertEqual(self.made(tag), dict(chosen, plain=True))
                self.assertIn("Tasks chosen: " + logged, summary_entries(log))
                data = read(self.c(self.data_file(tag))).decode("latin-1")
                self.assertIn(recorded, data)
                if chosen["desktop"]:
                    self.assertIn(self.machine_path(self.link(tag)).lower(), data.lower())
                self.uninstall(tag)

    def machine_path(self, linux):
        return "C:\\" + os.path.relpath(linux, self.machine.drive_c).replace("/", "\\")

    def test_a_package_without_tasks_applies_no_section_of_a_colon_and_records_no_choice(self):
        result, log = self.install("old", tasks="")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(self.made("old"), {"desktop": False, "assoc": False, "plain": True})
        entries = all_log_entries(log)
        self.assertTrue(any("[ShellLinks.DesktopCU:desktop] is none that the setup knows" in e for e in entries))
        self.assertFalse(any("Tasks chosen" in e for e in entries))
        self.assertNotIn(b"Tasks", read(self.c(self.data_file("old"))))
        self.uninstall("old")

    def test_tasks_that_the_package_lacks_end_the_run_before_anything(self):
        for tag, tasks, args, named in [
            ("bad", TASKS, ["/TASKS=desktop,nosuch"], '"nosuch" is no task of this setup (its tasks: desktop,assoc)'),
            ("badold", "", ["/TASKS=desktop"], '"desktop" is no task of this setup (its tasks: none)'),
        ]:
            with self.subTest(tag):
                result, log = self.install(tag, args, tasks=tasks)
                self.assertEqual(result.returncode, 8)
                self.assertIn(named, result.stdout)
                entries = all_log_entries(log)
                self.assertTrue(any(e.startswith("Error (Command Line Code 268)") and named in e for e in entries),
                                entries)
                self.assertEqual(self.made(tag), {"desktop": False, "assoc": False, "plain": False})
                self.assertFalse(os.path.exists(self.c("C:\\sxt\\%s" % tag)))
                self.assertIsNone(self.machine.reg_query(UNINSTALL_KEY + "SxT " + tag, *VIEW))

    def test_an_upgrade_keeps_the_earlier_choice_and_a_new_task_takes_its_default(self):
        result, _ = self.install("up", ["/TASKS=assoc"])
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(self.made("up"), {"desktop": False, "assoc": True, "plain": True})
        # Version 2 replaces version 1 (removed first by its uninstaller) and adds a task, on by
        # default; the user's earlier "no" to the link stays.
        newer = TASKS.replace("[tasks]\n", '[tasks]\nreadme = "Show the notes"\n')
        upgrade = dict(tasks=newer, previous='"<ProductName>"')
        result, log = self.install("up", ["/REMOVEPREVIOUS"], version="2.0", **upgrade)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Tasks chosen: readme,assoc (as the installed version chose)", summary_entries(log))
        self.assertTrue(any("SxT up was removed by" in e for e in all_log_entries(log)), "version 1 was removed first")
        self.assertEqual(self.made("up"), {"desktop": False, "assoc": True, "plain": True})
        # The command line still decides, and the association of version 2 goes with it.
        result, log = self.install("up", ["/REMOVEPREVIOUS", "/TASKS=desktop"], version="3.0", **upgrade)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Tasks chosen: desktop (/TASKS=)", summary_entries(log))
        self.assertEqual(self.made("up"), {"desktop": True, "assoc": False, "plain": True})
        self.uninstall("up")

    def test_the_user_answers_a_question_for_each_task(self):
        program = self.setup_program("gui", silent=False)
        setup = Setup(self, program)
        question = setup.wait("Setup")
        self.assertEqual(control(question, ID_TEXT)["text"], "Create a desktop shortcut?\r\n\r\n(Suggested: Yes.)")
        setup.click("Setup", IDNO)
        setup.wait_for_text("Setup", ID_TEXT, "Open .sxt files with SxT?\r\n\r\n(Suggested: No.)")
        setup.click("Setup", IDYES)
        self.assertEqual(setup.finish("Setup completed."), 0)
        self.assertEqual(self.made("gui"), {"desktop": False, "assoc": True, "plain": True})
        self.assertIn("Tasks=assoc\r\nTasksNotChosen=desktop", read(self.c(self.data_file("gui"))).decode("latin-1"))
        self.uninstall("gui")


if __name__ == "__main__":
    unittest.main(verbosity=2)
