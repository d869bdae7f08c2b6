#!/usr/bin/env python3
"""A package in several languages under Wine: the setup shows the language of the user, as the
prefix's process gets it from its environment (LANG and LC_ALL, from which Wine takes the
user's UI language), the log names it, the uninstaller speaks the language the setup chose,
Arabic is mirrored, and a long translated answer widens its button. Screenshots under
build/e2e-shots/."""
import os
import re
import shutil
import sys
import tomllib
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from gui import Setup, TGuiMachine, control  # noqa: E402
from harness import (ID_TEXT, IDNO, IDOK, IDYES, ROOT, UNINSTALL_KEY, Package, all_log_entries,  # noqa: E402
                     summary_entries)

ID_QUESTION = 14
WS_EX_LAYOUTRTL = 0x400000
PRODUCT = "Lingo"

# The package's languages; each row: its tag, the prefix's locale that asks for it, whether it
# reads from right to left, and the locale of the user who starts the uninstaller: another
# language where one has the same ANSI code page (the data file is written in the machine's, as
# its paths are; under Wine the locale sets both), so that only the recorded language can give it
# the setup's.
LANGUAGES = [
    ("en", "en_US.UTF-8", False, "de_DE.UTF-8"),
    ("de", "de_AT.UTF-8", False, "en_US.UTF-8"),  # of another region: the German there
    ("ru", "ru_RU.UTF-8", False, "uk_UA.UTF-8"),  # Ukrainian, which the package lacks
    ("ja", "ja_JP.UTF-8", False, "ja_JP.UTF-8"),  # no other language writes in its code page
    ("ar", "ar_EG.UTF-8", True, "fa_IR.UTF-8"),  # Persian, which the package lacks
]

MANIFEST = r"""
[package]
setup_name = "Lingo Setup"
product_name = "%s"
languages = ["en", "de", "ru", "ja", "ar"]
[uninstall]
register = true
[[folders]]
path = 'C:\sxgui\lingo'
uninstall = true
[[files]]
source = "a.txt"
folder = 0
[messages]
"20" = "Terms."
[messages.ar]
"20" = "الشروط."
""" % PRODUCT


def texts(tag):
    """The built-in translation of the language: what its windows must show."""
    with open(os.path.join(ROOT, "tools", "translations", tag + ".toml"), "rb") as f:
        return {int(k): v for k, v in tomllib.load(f)["texts"].items()}


def uninstall_command(machine):
    """The registered uninstaller and its arguments, or None."""
    registration = machine.reg_query(UNINSTALL_KEY + PRODUCT, "/v", "UninstallString")
    found = re.search(r"UninstallString\s+REG_SZ\s+(.*)", registration or "")
    return [a or b for a, b in re.findall(r'"([^"]*)"|(\S+)', found.group(1).strip())] if found else None


class Languages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine = TGuiMachine("languages")
        # Wine converts the command line through the C library's locale: the driver of the
        # windows, which is given their captions, runs in one that the machine has.
        cls.machine.env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")

    @classmethod
    def tearDownClass(cls):
        cls.machine.close()

    @staticmethod
    def locale(unix_locale):
        """The environment that gives a program of the prefix this user's language."""
        return {"LANG": unix_locale, "LC_ALL": unix_locale}

    def assertButtonsFit(self, window, texts_of):
        """Each answer at least as wide as the template's, wider for a long text, apart from the
        other and within the window."""
        yes, no = control(window, IDYES), control(window, IDNO)
        left, top, right, bottom = window["rect"]
        for c in (yes, no):
            r = c["rect"]
            self.assertGreaterEqual(r[0], 0, c)
            self.assertLessEqual(r[2], right - left, c)
        a, b = sorted((yes["rect"], no["rect"]))
        self.assertLessEqual(a[2], b[0], "the answers overlap")
        return yes["rect"][2] - yes["rect"][0], no["rect"][2] - no["rect"][0]

    def test_each_language_is_shown_logged_and_spoken_by_the_uninstaller(self):
        pkg = Package(self, "lingo")
        pkg.payload("a.txt", b"a")
        exe = pkg.build(MANIFEST)
        english = texts("en")
        widths = {}
        for tag, unix_locale, rtl, uninstaller_locale in LANGUAGES:
            with self.subTest(language=tag):
                t = texts(tag)
                shutil.rmtree(self.machine.c("C:\\sxgui\\lingo"), ignore_errors=True)
                log = "C:\\sxgui\\logs\\lingo-%s.log" % tag
                setup = Setup(self, exe, args=["/LOG=" + log], env=self.locale(unix_locale), name="languages-" + tag)
                licence = setup.wait(t[104])
                self.assertEqual(control(licence, ID_QUESTION)["text"], t[105])
                self.assertEqual(control(licence, IDYES)["text"], t[106])
                self.assertEqual(control(licence, IDNO)["text"], t[107])
                self.assertEqual(control(licence, ID_TEXT)["text"], "الشروط." if tag == "ar" else "Terms.")
                self.assertEqual(bool(licence["exstyle"] & WS_EX_LAYOUTRTL), rtl, "mirrored")
                widths[tag] = self.assertButtonsFit(licence, t)
                setup.click(t[104], IDYES)
                notice = setup.wait_for_text(t[100], ID_TEXT, t[108])
                self.assertEqual(control(notice, IDOK)["text"], t[15])
                self.assertEqual(bool(notice["exstyle"] & WS_EX_LAYOUTRTL), rtl, "mirrored")
                setup.click(t[100], IDOK)
                self.assertEqual(setup.proc.wait(timeout=60), 0)
                self.assertTrue(os.path.exists(self.machine.c("C:\\sxgui\\lingo\\a.txt")))
                entries = summary_entries(self.machine.c(log))
                self.assertTrue(entries, all_log_entries(self.machine.c(log)))
                self.assertRegex(entries[0], r"\r\nLanguage: %s \(0x[0-9A-F]{4}\)" % tag)
                # The log stays English: its notice is the English text.
                self.assertTrue(any(e.endswith("\r\n\r\n" + english[108]) for e in all_log_entries(self.machine.c(log))))

                # The uninstaller, started by a user of another language: the setup's all the same.
                command = uninstall_command(self.machine)
                self.assertIsNotNone(command)
                uninstaller = Setup(self, command[0], args=command[1:], env=self.locale(uninstaller_locale),
                                    name="languages-uninstall-" + tag)
                caption = t[130] % PRODUCT
                question = uninstaller.wait(caption)
                self.assertEqual(control(question, ID_TEXT)["text"], t[131] % PRODUCT)
                self.assertEqual(control(question, IDYES)["text"], t[22])
                self.assertEqual(bool(question["exstyle"] & WS_EX_LAYOUTRTL), rtl, "mirrored")
                uninstaller.click(caption, IDYES)
                done = uninstaller.wait(t[100])
                removed = re.escape(t[133]).replace(re.escape("%s"), PRODUCT).replace(re.escape("%d"), r"\d+")
                self.assertRegex(control(done, ID_TEXT)["text"], "^" + removed)
                uninstaller.click(t[100], IDOK)
                self.assertEqual(uninstaller.proc.wait(timeout=60), 0)
                self.assertFalse(os.path.exists(self.machine.c("C:\\sxgui\\lingo\\a.txt")))
                self.assertIsNone(uninstall_command(self.machine))
        # The long Russian answer has widened its button; the short ones kept the template's.
        self.assertGreater(widths["ru"][0], widths["en"][0])
        self.assertEqual(widths["de"], widths["en"])

    def test_the_switch_names_the_language_whatever_the_users(self):
        pkg = Package(self, "lingo-switch")
        pkg.payload("a.txt", b"a")
        exe = pkg.build(MANIFEST.replace('register = true', 'register = false'))
        # A region that is not packed takes its language; one that is not there at all, the user's.
        for switch, user_locale, shown in (("/LANG=pt-PT", "ja_JP.UTF-8", "ja"), ("/LANG=de-CH", "ru_RU.UTF-8", "de"),
                                           ("/LANG=RU", "en_US.UTF-8", "ru")):
            with self.subTest(switch=switch):
                t = texts(shown)
                shutil.rmtree(self.machine.c("C:\\sxgui\\lingo"), ignore_errors=True)
                setup = Setup(self, exe, args=[switch], env=self.locale(user_locale), name="languages-switch-" + shown)
                setup.wait(t[104])
                setup.click(t[104], IDNO)
                setup.wait_for_text(t[100], ID_TEXT, t[109])
                setup.click(t[100], IDOK)
                self.assertEqual(setup.proc.wait(timeout=60), 1)  # declined


if __name__ == "__main__":
    unittest.main()
