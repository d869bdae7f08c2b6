#!/usr/bin/env python3
"""Interactive setups under Wine, operated as a person would: the stub runs as its own process
in a virtual desktop, and a driver program of the tests waits for each window by its caption,
reads its controls, types and presses buttons. A screenshot of every window met is saved
under build/e2e-shots/."""
import os
import shutil
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from gui import Setup, TGuiMachine, control  # noqa: E402
from harness import (ABORTED, HOLD, ID_ICON, ID_PASSWORD, ID_PROGRESS_BAR, ID_TEXT, ID_WRONG_PASSWORD,  # noqa: E402
                     IDABORT, IDCANCEL, IDIGNORE, IDNO, IDOK, IDRETRY, IDYES, MARKER, SEPARATOR, UNINSTALL_KEY,
                     FULL_VOLUME_FILES, Package, SmallVolume, all_log_entries, full_volume_manifest, read,
                     build_with_empty_message_table, crlf, expected_failure_text, program, wait_for,
                     head_span, with_stored_crc, without_checksum)

DIALOG_LIBRARY = program("SX_TEST_DIALOGS", "build/win32/tests/sx_test_dialogs.dll")
IDC_STATIC = -1  # a template's static text without an id of its own
ID_OWN_NOTE = 20  # the note that the tests' own dialog library adds to the question
PASSWORD_CAPTION = "Password Required to Decrypt Files"  # text 9, over the template's title

VK_TAB, VK_RETURN, VK_ESCAPE = 0x09, 0x0D, 0x1B

# The templates' controls in dialog units: id -> (x, y, w, h).
ID_QUESTION = 14  # the licence's question, three lines high
GEOMETRY = {
    "DLG_NOTIFY": {IDOK: (143, 46, 50, 14), ID_TEXT: (36, 8, 160, 35), ID_ICON: (9, 8, 20, 20)},
    "DLG_CONFIRM": {IDYES: (121, 46, 50, 14), IDNO: (176, 46, 50, 14), ID_TEXT: (37, 10, 191, 35),
                    ID_ICON: (7, 10, 18, 20)},
    "DLG_LICENSE": {ID_TEXT: (6, 6, 264, 212), ID_QUESTION: (8, 223, 260, 27), IDYES: (163, 255, 50, 14),
                    IDNO: (220, 255, 50, 14)},
    "DLG_PASSWORD": {ID_PASSWORD: (33, 25, 180, 12), IDOK: (109, 54, 50, 14), IDCANCEL: (163, 54, 50, 14),
                     ID_TEXT: (33, 11, 180, 10), ID_ICON: (6, 11, 18, 20), ID_WRONG_PASSWORD: (33, 41, 180, 10)},
    "DLG_PROGRESS": {ID_TEXT: (33, 9, 188, 20), ID_ICON: (7, 9, 18, 20), ID_PROGRESS_BAR: (7, 37, 158, 10),
                     IDCANCEL: (171, 35, 50, 14)},
}
# Where the keyboard starts, the default button (what Enter does), and the order Tab walks.
KEYBOARD = {
    "DLG_NOTIFY": (IDOK, IDOK, [IDOK]),
    "DLG_CONFIRM": (IDYES, IDYES, [IDYES, IDNO]),
    "DLG_LICENSE": (ID_TEXT, IDYES, [ID_TEXT, IDYES, IDNO]),
    "DLG_PASSWORD": (ID_PASSWORD, IDOK, [ID_PASSWORD, IDOK, IDCANCEL]),
    "DLG_PROGRESS": (IDCANCEL, None, [IDCANCEL]),
}
WS_EX_TOPMOST = 0x8
WS_SYSMENU = 0x80000
WS_TABSTOP = 0x10000
BS_DEFPUSHBUTTON = 0x1


def mul_div(value, base, divisor):
    return (value * base + divisor // 2) // divisor


class Interactive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine = TGuiMachine("interactive")

    @classmethod
    def tearDownClass(cls):
        cls.machine.close()

    def c(self, path):
        return self.machine.c(path)

    def clean(self, folder):
        shutil.rmtree(self.c(folder), ignore_errors=True)

    def read(self, path):
        with open(self.c(path), "rb") as f:
            return f.read()

    def build(self, manifest, files, name="setup"):
        pkg = Package(self, name)
        for file_name, data in files.items():
            pkg.payload(file_name, data)
        return pkg.build(manifest)

    def assertLooksLikeTemplate(self, window, template):
        """Controls where the template puts them, the dialog centred on the screen, topmost,
        in the foreground and without a system menu."""
        geometry = GEOMETRY[template]
        ref = control(window, next(i for i in geometry if i != IDC_STATIC))
        _, _, w, h = geometry[ref["id"]]
        base_x = round((ref["rect"][2] - ref["rect"][0]) * 4 / w)
        base_y = round((ref["rect"][3] - ref["rect"][1]) * 8 / h)
        for control_id, (x, y, w, h) in geometry.items():
            c = control(window, control_id)
            r = c["rect"]
            expected = [mul_div(x, base_x, 4), mul_div(y, base_y, 8), mul_div(x + w, base_x, 4), mul_div(y + h, base_y, 8)]
            # An icon control takes the size of its icon; only its place is the template's.
            for got, want in list(zip(r, expected))[:2 if "icon" in c else 4]:
                self.assertLessEqual(abs(got - want), 2, (template, control_id, r, expected))
        left, top, right, bottom = window["rect"]
        screen_w, screen_h = window["screen"]
        self.assertLessEqual(abs(left - (screen_w - (right - left)) // 2), 1, window["rect"])
        self.assertLessEqual(abs(top - (screen_h - (bottom - top)) // 2), 1, window["rect"])
        focus, default, tab_order = KEYBOARD[template]
        if control(window, focus)["enabled"]:
            self.assertEqual(window["focus"], focus, (template, "where the keyboard starts"))
        defaults = [c["id"] for c in window["controls"] if c["class"].lower() == "button" and c["style"] & 0xF == BS_DEFPUSHBUTTON]
        self.assertEqual(defaults, [default] if default else [], (template, "the default button"))
        stops = [c["id"] for c in window["controls"] if c["style"] & WS_TABSTOP]
        self.assertEqual(stops, tab_order, (template, "the tab stops, in order"))
        self.assertTrue(window["exstyle"] & WS_EX_TOPMOST)
        self.assertFalse(window["style"] & WS_SYSMENU)
        self.assertTrue(window["foreground"])
        self.assertTrue(window["active"], "the keyboard goes to the dialog")
        for c in window["controls"]:
            if "icon" in c:
                self.assertTrue(c["icon"], "the icon is drawn")

    @staticmethod
    def no_welcome(manifest):
        out = manifest.replace('"3" = "This installs <ProductName>.\\nGo on?"\n', '"3" = ""\n')
        assert out != manifest
        return out

    MANIFEST = r"""
[package]
setup_name = "GUI Setup"
product_name = "GUI Product"
[[folders]]
path = 'C:\sxgui\%s'
[[files]]
source = "a.txt"
folder = 0
[[files]]
source = "b.bin"
folder = 0
[messages]
"2" = "Welcome to <SetupName>"
"3" = "This installs <ProductName>.\nGo on?"
"12" = "&Go on"
"13" = "&Leave"
"""
    FILES = {"a.txt": b"first file\r\n", "b.bin": bytes(range(256)) * 64}

    def test_welcome_yes_installs_under_a_progress_window(self):
        self.clean("C:\\sxgui\\welcome")
        exe = self.build(self.MANIFEST % "welcome", self.FILES)
        log = self.c("C:\\sxgui\\logs\\welcome.log")
        setup = Setup(self, exe, args=["/LOG=C:\\sxgui\\logs\\welcome.log"])
        welcome = setup.wait("Welcome to GUI Setup")
        self.assertEqual(control(welcome, ID_TEXT)["text"], "This installs GUI Product.\r\nGo on?")
        self.assertEqual([control(welcome, IDYES)["text"], control(welcome, IDNO)["text"]], ["&Go on", "&Leave"])
        self.assertLooksLikeTemplate(welcome, "DLG_CONFIRM")
        setup.click("Welcome to GUI Setup", IDYES)
        progress = setup.wait("GUI Setup")
        self.assertLooksLikeTemplate(progress, "DLG_PROGRESS")
        self.assertEqual(control(progress, ID_TEXT)["text"], "Extracting files. Please wait...")
        self.assertEqual(control(progress, IDCANCEL)["text"], "Cancel")
        self.assertTrue(control(progress, IDCANCEL)["enabled"])
        # A package this small is done at once: the window shows 95 or 100 for its last 1.7 s.
        self.assertIn(control(progress, ID_PROGRESS_BAR)["pos"], (95, 100))
        notice = setup.wait("Information")
        self.assertLooksLikeTemplate(notice, "DLG_NOTIFY")
        self.assertEqual(setup.finish("Setup completed."), 0)
        self.assertEqual(self.read("C:\\sxgui\\welcome\\b.bin"), self.FILES["b.bin"])
        # The log of an interactive run holds the answers given, and what the run did.
        entries = all_log_entries(log)
        self.assertEqual(entries[1], "Hidden Message (Welcome Message Code 262): \r\n\r\nThis installs GUI Product."
                                     "\r\nGo on?\r\n\r\nAnswer: Yes")
        self.assertIn("\r\nFiles written: 2 (16396 bytes)\r\n", entries[2])
        self.assertEqual(entries[-1], "Hidden Message (Setup Exit Code 275): \r\n\r\nExit code 0: the setup completed.")

    def test_escape_at_the_welcome_means_no_and_aborts(self):
        self.clean("C:\\sxgui\\welcome")
        setup = Setup(self, self.build(self.MANIFEST % "welcome", self.FILES))
        setup.wait("Welcome to GUI Setup")
        setup.key("Welcome to GUI Setup", VK_ESCAPE)  # Escape means No: the setup ends, and says so
        self.assertEqual(setup.finish("Setup aborted."), 1)
        self.assertFalse(os.path.exists(self.c("C:\\sxgui\\welcome\\a.txt")))

    def test_licence_of_several_screens_opens_at_its_top_and_must_be_accepted(self):
        terms = "\\n".join("%d. Term number %d of this licence." % (n, n) for n in range(1, 121))
        manifest = self.no_welcome(self.MANIFEST % "licence") + '"20" = "Terms of use.\\n%s"\n' % terms
        exe = self.build(manifest, self.FILES)
        for accept in (False, True):
            self.clean("C:\\sxgui\\licence")
            setup = Setup(self, exe, args=["/LOG=C:\\sxgui\\logs\\licence.log"])
            licence = setup.wait("License Agreement")
            self.assertLooksLikeTemplate(licence, "DLG_LICENSE")
            text = control(licence, ID_TEXT)
            self.assertTrue(text["text"].startswith("Terms of use.\r\n1. Term number 1 of this licence.\r\n"))
            self.assertEqual(text["sel"], [0, 0], "unselected, from its start")
            self.assertEqual(text["first"], 0, "shown from its top")
            self.assertEqual(licence["focus"], ID_TEXT, "the keyboard scrolls the licence")
            if accept:
                setup.key("License Agreement", VK_RETURN)  # Yes is the default button
            else:
                setup.click("License Agreement", IDNO)
            self.assertEqual(setup.finish("Setup completed." if accept else "Setup aborted."), 0 if accept else 1)
            self.assertEqual(os.path.exists(self.c("C:\\sxgui\\licence\\a.txt")), accept)
            self.assertIn("Hidden Message (Accept License Code 263): \r\n\r\nLicense " +
                          ("Accepted" if accept else "Declined"), all_log_entries(self.c("C:\\sxgui\\logs\\licence.log")))

    def secret_manifest(self):
        return self.no_welcome(self.MANIFEST % "secret").replace('[package]\n', '[package]\npassword = "Open Sesame"\n')

    def test_password_wrong_then_right(self):
        self.clean("C:\\sxgui\\secret")
        exe = self.build(self.secret_manifest(), self.FILES)
        setup = Setup(self, exe)
        caption = PASSWORD_CAPTION
        dialog = setup.wait(caption)
        self.assertLooksLikeTemplate(dialog, "DLG_PASSWORD")
        self.assertEqual(dialog["focus"], ID_PASSWORD, "the password can be typed at once")
        self.assertEqual(control(dialog, ID_WRONG_PASSWORD)["text"], "")
        # Tab walks the edit box and the two buttons, and comes back.
        for expected in (IDOK, IDCANCEL, ID_PASSWORD):
            setup.key(caption, VK_TAB)
            self.assertEqual(setup.wait(caption)["focus"], expected)
        setup.type(caption, ID_PASSWORD, "open sesame")  # case matters
        setup.click(caption, IDOK)
        dialog = setup.wait(caption)
        wrong = control(dialog, ID_WRONG_PASSWORD)["text"]
        self.assertTrue(wrong)
        self.assertEqual(control(dialog, ID_PASSWORD)["sel"], [0, len("open sesame")], "the typed text is selected")
        setup.type(caption, ID_PASSWORD, "O")
        self.assertEqual(control(setup.wait(caption), ID_WRONG_PASSWORD)["text"], "", "typing clears the wrong-password line")
        setup.set_text(caption, ID_PASSWORD, "Open Sesame")
        setup.click(caption, IDOK)
        self.assertEqual(setup.finish("Setup completed."), 0)
        self.assertEqual(self.read("C:\\sxgui\\secret\\b.bin"), self.FILES["b.bin"])

    def test_cancel_at_the_password_aborts(self):
        self.clean("C:\\sxgui\\secret")
        setup = Setup(self, self.build(self.secret_manifest(), self.FILES))
        setup.wait(PASSWORD_CAPTION)
        setup.click(PASSWORD_CAPTION, IDCANCEL)
        self.assertEqual(setup.finish("Setup aborted."), 1)
        self.assertFalse(os.path.exists(self.c("C:\\sxgui\\secret\\a.txt")))

    def test_password_is_asked_in_an_unattended_setup_too(self):
        self.clean("C:\\sxgui\\silentsecret")
        manifest = (self.MANIFEST % "silentsecret").replace('[package]\n', """
[package]
silent = true
password = "pw"
""")
        exe = self.build(manifest, self.FILES)
        setup = Setup(self, exe)
        setup.wait(PASSWORD_CAPTION)
        setup.type(PASSWORD_CAPTION, ID_PASSWORD, "pw")
        setup.click(PASSWORD_CAPTION, IDOK)
        self.assertEqual(setup.proc.wait(timeout=60), 0)
        self.assertEqual(self.read("C:\\sxgui\\silentsecret\\a.txt"), self.FILES["a.txt"])

    FOLDER_MANIFEST = r"""
[package]
setup_name = "Folder Setup"
[target]
ask_folder = true
numbered_folder = true
default_folder = 'C:\sxgui\preset'
[[files]]
source = "a.txt"
[messages]
"3" = ""
"5" = "Choose a folder"
"6" = "Where should the files go?"
"8" = "No folder chosen. Leave setup?"
"21" = "Setup%d"
"""

    def folder_setup(self):
        """A run of the folder package, with Setup1 already in the folder the tests choose."""
        self.clean("C:\\sxgui\\chosen")
        self.clean("C:\\sxgui\\preset")
        os.makedirs(self.c("C:\\sxgui\\chosen\\Setup1"))
        return Setup(self, self.build(self.FOLDER_MANIFEST, {"a.txt": b"into the chosen folder"}))

    def test_folder_browser_opens_at_the_default_folder_and_takes_the_next_free_number(self):
        setup = self.folder_setup()
        browser = setup.wait("Choose a folder")
        self.assertIn("Where should the files go?", [c["text"] for c in browser["controls"]])
        # The shell's newer browser: opened at the default folder, with an edit box and a button
        # that makes a new folder.
        def edit_boxes(window):
            return [c["text"] for c in window["controls"] if c["class"].lower() == "edit" and c["visible"]]
        # The shell fills its tree first and selects the folder when it gets there.
        for _ in range(50):
            if edit_boxes(browser) == ["preset"]:
                break
            time.sleep(0.1)
            browser = setup.wait("Choose a folder")
        self.assertEqual(edit_boxes(browser), ["preset"])
        self.assertTrue(any("new folder" in c["text"].lower().replace("&", "") for c in browser["controls"]
                            if c["class"].lower() == "button"), browser["controls"])
        left, top, right, bottom = browser["rect"]
        self.assertLessEqual(abs(left - (browser["screen"][0] - (right - left)) // 2), 1, "centred")
        setup.browse("Choose a folder", "C:\\sxgui\\chosen")
        setup.click("Choose a folder", IDOK)
        self.assertEqual(setup.finish("Setup completed."), 0)
        # Setup1 exists already: the next free number is taken.
        self.assertEqual(self.read("C:\\sxgui\\chosen\\Setup2\\a.txt"), b"into the chosen folder")
        # The default folder was made only to be shown: another choice leaves nothing there.
        self.assertFalse(os.path.exists(self.c("C:\\sxgui\\preset")))

    def test_cancel_in_the_folder_browser_and_no_to_leaving_brings_the_browser_again(self):
        setup = self.folder_setup()
        setup.wait("Choose a folder")
        setup.click("Choose a folder", IDCANCEL)
        question = setup.wait("Folder Setup")
        self.assertIn("No folder chosen. Leave setup?", [c["text"] for c in question["controls"]])
        setup.click("Folder Setup", IDNO)
        setup.wait("Choose a folder")
        setup.browse("Choose a folder", "C:\\sxgui\\chosen")
        setup.click("Choose a folder", IDOK)
        self.assertEqual(setup.finish("Setup completed."), 0)
        self.assertEqual(self.read("C:\\sxgui\\chosen\\Setup2\\a.txt"), b"into the chosen folder")

    def test_a_drive_root_chosen_in_the_browser_keeps_its_single_backslash(self):
        # No doubled backslash before the numbered folder.
        shutil.rmtree(self.c("C:\\Setup1"), ignore_errors=True)
        setup = self.folder_setup()
        setup.wait("Choose a folder")
        setup.browse("Choose a folder", "C:")
        setup.click("Choose a folder", IDOK)
        self.assertEqual(setup.finish("Setup completed."), 0)
        self.assertEqual(self.read("C:\\Setup1\\a.txt"), b"into the chosen folder")

    def test_cancel_in_the_folder_browser_and_yes_to_leaving_aborts(self):
        setup = self.folder_setup()
        setup.wait("Choose a folder")
        setup.click("Choose a folder", IDCANCEL)
        setup.wait("Folder Setup")
        setup.click("Folder Setup", IDYES)
        self.assertEqual(setup.finish("Setup aborted."), 1)
        self.assertEqual(os.listdir(self.c("C:\\sxgui\\chosen")), ["Setup1"])
        self.assertFalse(os.path.exists(self.c("C:\\sxgui\\preset")))

    FAILING_MANIFEST = r"""
[package]
setup_name = "Failing Setup"
[[folders]]
path = 'C:\sxgui\failing'
[[files]]
source = "first.txt"
folder = 0
[[files]]
source = "a.txt"
folder = 0
[[files]]
source = "third.txt"
folder = 0
[[files]]
source = "fourth.txt"
folder = 0
[messages]
"3" = ""
"""
    FAILING_FILES = {"first.txt": b"1", "a.txt": b"the blocked one", "third.txt": b"3" * 5000, "fourth.txt": b"4"}

    def failing_run(self, args=()):
        """Runs until the write-failure box for a.txt, whose target is a folder."""
        self.clean("C:\\sxgui\\failing")
        os.makedirs(self.c("C:\\sxgui\\failing\\a.txt"))
        exe = self.build(self.FAILING_MANIFEST, self.FAILING_FILES)
        setup = Setup(self, exe, args=list(args))
        box = setup.wait("Error")
        self.assertIn(expected_failure_text("C:\\sxgui\\failing\\a.txt"), [c["text"] for c in box["controls"]])
        buttons = sorted(c["id"] for c in box["controls"] if c["class"].lower() == "button")
        self.assertEqual(buttons, [IDABORT, IDRETRY, IDIGNORE], "the data was not taken: abort, retry, ignore")
        return setup

    def files_written(self):
        return {name: self.read("C:\\sxgui\\failing\\" + name) for name in ("first.txt", "third.txt", "fourth.txt")
                if os.path.isfile(self.c("C:\\sxgui\\failing\\" + name))}

    def test_write_failure_retry_after_the_cause_is_removed(self):
        setup = self.failing_run()
        os.rmdir(self.c("C:\\sxgui\\failing\\a.txt"))
        setup.click("Error", IDRETRY)
        self.assertEqual(setup.finish("Setup completed."), 0)
        self.assertEqual(self.read("C:\\sxgui\\failing\\a.txt"), b"the blocked one")
        self.assertEqual(len(self.files_written()), 3)

    def test_write_failure_ignore_goes_on_from_the_next_file_and_names_the_file_left_out(self):
        log = self.c("C:\\sxgui\\logs\\ignore.log")
        setup = self.failing_run(["/LOG=C:\\sxgui\\logs\\ignore.log"])
        setup.click("Error", IDIGNORE)
        self.assertEqual(setup.finish("Setup completed without these files, which could not be written:\r\n"
                                      "C:\\sxgui\\failing\\a.txt\r\n"), 0)
        self.assertTrue(os.path.isdir(self.c("C:\\sxgui\\failing\\a.txt")))
        self.assertEqual(self.files_written(), {k: v for k, v in self.FAILING_FILES.items() if k != "a.txt"})
        summary = next(e for e in all_log_entries(log) if "\r\nFiles written: " in e)
        self.assertIn("\r\nFiles written: 3 (5002 bytes)\r\n", summary)
        self.assertTrue(summary.endswith("\r\nNot written, Ignore chosen after an error: 1\r\nC:\\sxgui\\failing\\a.txt"),
                        summary)

    def test_a_disk_that_fills_up_offers_retry_which_goes_on_once_there_is_room(self):
        # The room check passes; then the volume fills before the first file (the plug-in holds
        # the run at its first file's name until the test has filled it).
        volume = SmallVolume(self, self.machine, "R", 8)
        files = FULL_VOLUME_FILES
        exe = self.build(full_volume_manifest('[package]\nsetup_name = "Full Setup"\n[messages]\n"3" = ""\n'), files)
        setup = Setup(self, exe, env={"SX_PLUGIN_WAIT": "GetExtractedFileName",
                                      "SX_PLUGIN_WAIT_FILE": "C:\\sxgui-waiting"})
        volume.fill_while_held(self.c("C:\\sxgui-waiting"))
        box = setup.wait("Error")
        self.assertIn(expected_failure_text("R:\\app\\first.bin"), [c["text"] for c in box["controls"]])
        buttons = sorted(c["id"] for c in box["controls"] if c["class"].lower() == "button")
        self.assertEqual(buttons, [IDABORT, IDRETRY, IDIGNORE])
        os.remove(volume.path("filler"))
        setup.click("Error", IDRETRY)
        self.assertEqual(setup.finish("Setup completed."), 0)
        self.assertEqual({name: read(volume.path("app/" + name)) for name in files}, files)

    def test_write_failure_abort_ends_the_extraction(self):
        setup = self.failing_run()
        setup.click("Error", IDABORT)
        self.assertEqual(setup.finish("Setup aborted."), 8)  # ended by an error, not by the user's wish
        self.assertEqual(self.files_written(), {}, "the file written before is undone")

    def test_cancel_in_the_progress_window_is_noticed_after_the_current_file(self):
        setup = self.failing_run()
        progress = setup.wait("Failing Setup")
        self.assertEqual(control(progress, ID_PROGRESS_BAR)["pos"], 25, "one file of four done")
        setup.click("Failing Setup", IDCANCEL)  # a request: the box is still open
        setup.click("Error", IDIGNORE)
        self.assertEqual(setup.finish("Setup aborted."), 1)
        # The cancel ends the run after the file it was asked during; what the run wrote is
        # undone.
        self.assertEqual(self.files_written(), {})

    def test_cancel_during_a_large_file_stops_it_and_leaves_nothing(self):
        self.clean("C:\\sxgui\\large")
        exe = self.build(r"""
[package]
setup_name = "Large Setup"
[[folders]]
path = 'C:\sxgui\large'
[[files]]
source = "big.bin"
folder = 0
[[files]]
source = "after.txt"
folder = 0
[messages]
"3" = ""
""", {"big.bin": b"\0" * (1 << 30), "after.txt": b"after"})
        setup = Setup(self, exe)
        setup.wait("Large Setup")
        setup.click("Large Setup", IDCANCEL)
        self.assertEqual(setup.finish("Setup aborted."), 1)
        # The half-written file, the one after it and the folder made for them: all gone.
        self.assertFalse(os.path.exists(self.c("C:\\sxgui\\large")))

    def test_decoding_failure_after_the_data_was_read_offers_only_ok_and_cancel(self):
        self.clean("C:\\sxgui\\failing")
        exe = self.build(self.FAILING_MANIFEST, self.FAILING_FILES)
        with open(exe, "rb") as f:
            image = bytearray(f.read())
        span = head_span(exe)
        # The check value that ends third.txt's zlib stream: the stream decodes, then fails.
        check = struct.pack(">I", zlib.adler32(self.FAILING_FILES["third.txt"]))
        self.assertEqual(image.count(check), 1)
        at = image.find(check)
        image[at] ^= 0xFF
        with open(exe, "wb") as f:
            # Its recorded CRC-32 made to fit, else the setup refuses the whole program at its start.
            f.write(without_checksum(with_stored_crc(image, span, "third.txt")))
        setup = Setup(self, exe)
        box = setup.wait("Error")
        self.assertIn(expected_failure_text("C:\\sxgui\\failing\\third.txt"), [c["text"] for c in box["controls"]])
        buttons = sorted(c["id"] for c in box["controls"] if c["class"].lower() == "button")
        self.assertEqual(buttons, [IDOK, IDCANCEL], "the data was taken: it cannot be tried again")
        setup.click("Error", IDOK)
        self.assertEqual(setup.finish("Setup aborted."), 8)
        self.assertNotIn("fourth.txt", self.files_written())

    def test_a_folder_that_cannot_be_made_after_a_written_file_can_still_be_retried(self):
        self.clean("C:\\sxgui\\nofolder")
        os.makedirs(self.c("C:\\sxgui\\nofolder"))
        blocker = self.c("C:\\sxgui\\nofolder\\sub")
        with open(blocker, "wb") as f:
            f.write(b"a file where the folder goes")
        exe = self.build(r"""
[package]
setup_name = "Folder Failing Setup"
[[folders]]
path = 'C:\sxgui\nofolder'
[[folders]]
path = 'C:\sxgui\nofolder\sub'
[[files]]
source = "first.txt"
folder = 0
[[files]]
source = "second.txt"
folder = 1
[messages]
"3" = ""
""", {"first.txt": b"1", "second.txt": b"2"})
        setup = Setup(self, exe)
        box = setup.wait("Error")
        buttons = sorted(c["id"] for c in box["controls"] if c["class"].lower() == "button")
        # The file before it was read and written; this one's data was not touched.
        self.assertEqual(buttons, [IDABORT, IDRETRY, IDIGNORE])
        os.remove(blocker)
        setup.click("Error", IDRETRY)
        self.assertEqual(setup.finish("Setup completed."), 0)
        self.assertEqual(self.read("C:\\sxgui\\nofolder\\sub\\second.txt"), b"2")

    def test_an_error_that_ends_the_run_is_shown_with_its_reason_then_setup_aborted(self):
        self.clean("C:\\sxgui\\nodata")
        os.makedirs(self.c("C:\\sxgui\\nodata"))
        with open(self.c("C:\\sxgui\\nodata\\data"), "wb") as f:
            f.write(b"a file where the data folder goes")
        manifest = self.no_welcome(self.MANIFEST % "nodata").replace("[[folders]]", r"""[uninstall]
register = true
data_folder = 'C:\sxgui\nodata\data'
[[folders]]""", 1)
        setup = Setup(self, self.build(manifest, self.FILES))
        box = setup.wait("Error")
        self.assertIn("GUI Product.del", control(box, ID_TEXT)["text"])
        setup.click("Error", IDOK)
        self.assertEqual(setup.finish("Setup aborted."), 8)
        self.assertIsNone(self.machine.reg_query(UNINSTALL_KEY + "GUI Product"), "registered without its data")

    def test_earlier_version_question_runs_its_uninstaller_on_yes(self):
        tools = self.c("C:\\sxgui\\oldversion")
        shutil.rmtree(tools, ignore_errors=True)
        os.makedirs(tools)
        shutil.copy(MARKER, os.path.join(tools, "uninst.exe"))
        self.machine.reg("add", UNINSTALL_KEY + "Old GUI Product", "/v", "UninstallString",
                         "/d", "C:\\sxgui\\oldversion\\uninst.exe /x", "/f")
        manifest = self.no_welcome(self.MANIFEST % "upgrade")
        manifest = manifest.replace("[[folders]]", '[uninstall]\nprevious_versions = ["Old <ProductName>"]\n[[folders]]', 1)
        exe = self.build(manifest, self.FILES)
        for answer in (IDNO, IDYES):
            setup = Setup(self, exe)
            question = setup.wait("GUI Setup")
            self.assertEqual(control(question, ID_TEXT)["text"], "Do you want the setup to remove the existing Old GUI "
                                                            "Product from your system before continuing? (recommended)")
            setup.click("GUI Setup", answer)
            self.assertEqual(setup.finish("Setup completed."), 0)
            self.assertEqual(os.path.exists(os.path.join(tools, "uninst.exe.ran")), answer == IDYES)
        # An uninstaller that fails: the earlier version is still there, so the setup stops.
        self.clean("C:\\sxgui\\upgrade")
        setup = Setup(self, exe, env={"SX_MARKER_EXIT": "1"})
        setup.wait("GUI Setup")
        setup.click("GUI Setup", IDYES)
        box = setup.wait("Error")
        self.assertEqual(control(box, ID_TEXT)["text"], "Old GUI Product was not removed: its uninstaller ended with code 1.")
        setup.click("Error", IDOK)
        self.assertEqual(setup.finish("Setup aborted."), 8)
        self.assertFalse(os.path.exists(self.c("C:\\sxgui\\upgrade\\a.txt")))

    def test_a_package_with_its_own_dialog_library_shows_its_dialogs(self):
        manifest = (self.MANIFEST % "ownlook").replace("[[folders]]", """[plugins]
dialog_library = "dialogs.dll"
[[folders]]""", 1)
        manifest = manifest.replace('"3" = "This installs', '"20" = "Own terms."\n"3" = "This installs', 1)
        pkg = Package(self, "ownlook")
        for name, data in self.FILES.items():
            pkg.payload(name, data)
        shutil.copy(DIALOG_LIBRARY, os.path.join(pkg.dir, "dialogs.dll"))
        setup = Setup(self, pkg.build(manifest))
        welcome = setup.wait("Welcome to GUI Setup")
        self.assertEqual(control(welcome, ID_OWN_NOTE)["text"], "From the package's own dialog library")
        setup.click("Welcome to GUI Setup", IDYES)
        licence = setup.wait("Own License Agreement")
        self.assertEqual(control(licence, ID_TEXT)["text"], "Own terms.")
        setup.click("Own License Agreement", IDYES)
        self.assertEqual(setup.finish("Setup completed."), 0)

    def test_a_setup_inf_that_asks_for_all_users_asks_the_question(self):
        inf = crlf("""
            [Version]
            Signature=$CHICAGO$

            [DefaultInstall]
            """)
        manifest = self.no_welcome(self.MANIFEST % "allusers").replace("[[folders]]", """[setup]
setup_inf = "setup.inf"
ask_all_users = true
[[folders]]""", 1)
        manifest += """
[[files]]
source = "setup.inf"
folder = 0
"""
        setup = Setup(self, self.build(manifest, dict(self.FILES, **{"setup.inf": inf})))
        question = setup.wait("Confirmation")
        self.assertIn("Do you want this program to be available to all users of this computer?",
                      [c["text"] for c in question["controls"]])
        # The welcome's "Go on" and "Leave" answer the welcome only.
        self.assertEqual([control(question, IDYES)["text"], control(question, IDNO)["text"]], ["&Yes", "&No"])
        setup.click("Confirmation", IDNO)
        self.assertEqual(setup.finish("Setup completed."), 0)

    def test_component_programs_run_under_a_progress_window_that_cannot_be_cancelled(self):
        self.clean("C:\\sxgui\\parts")
        with open(MARKER, "rb") as f:
            marker = f.read()
        exe = self.build(r"""
[package]
setup_name = "Parts Setup"
[setup]
component_folder = 0
[[folders]]
path = 'C:\sxgui\parts'
[[files]]
source = "one.exe"
folder = 0
[[files]]
source = "two.exe"
folder = 0
[messages]
"3" = ""
""", {"one.exe": marker, "two.exe": marker})
        # Each component takes a while, as an installer of its own would.
        setup = Setup(self, exe, env={"SX_MARKER_SLEEP_MS": "3000"})
        window = setup.wait_for_text("Parts Setup", ID_TEXT, "Installing components. Please wait...")
        self.assertLooksLikeTemplate(window, "DLG_PROGRESS")
        self.assertFalse(control(window, IDCANCEL)["enabled"], "the components cannot be cancelled")
        self.assertIn(control(window, ID_PROGRESS_BAR)["pos"], (5, 55))
        self.assertEqual(setup.finish("Setup completed."), 0)
        for name in ("one.exe", "two.exe"):
            self.assertTrue(os.path.exists(self.c("C:\\sxgui\\parts\\%s.ran" % name)), name)

    def test_help_switch_lists_the_switches(self):
        exe = self.build(self.MANIFEST % "help", self.FILES)
        setup = Setup(self, exe, args=["/?"])
        window = setup.wait("Setup")
        text = "\n".join(c["text"] for c in window["controls"])
        for switch in ("/S", "/DIR=folder", "/LOG=file", "/PASSWORDFILE=file", "/NORESTART", "/REMOVEPREVIOUS",
                       "/ALLOWDOWNGRADE"):
            self.assertIn(switch, text)
        setup.click("Setup", IDOK)
        self.assertEqual(setup.proc.wait(timeout=60), 0)
        self.assertFalse(os.path.exists(self.c("C:\\sxgui\\help")), "help installs nothing")

    def test_damaged_package_says_invalid_file_format(self):
        pkg = Package(self, "setup")
        pkg.payload("a.txt", b"a")
        exe = build_with_empty_message_table(pkg, silent=False)
        self.clean("C:\\sxgui\\logs")
        setup = Setup(self, exe, args=["/LOG=C:\\sxgui\\logs\\damaged.log"])
        box = setup.wait("Error")
        shown = "\n".join(c["text"] for c in box["controls"])
        self.assertIn("Invalid file format.", shown)
        self.assertIn("the message table ends early", shown)
        setup.click("Error", IDOK)
        self.assertEqual(setup.finish("Setup aborted."), 8)
        # An interactive run with a log of the command line's keeps there what it showed.
        log = self.read("C:\\sxgui\\logs\\damaged.log").decode("latin-1")
        self.assertIn("Error (Initialization Code 258): \r\n\r\nInvalid file format.\r\n\r\nThe setup program is "
                      "damaged: the message table", log)
        self.assertTrue(log.endswith(ABORTED + SEPARATOR + "Hidden Message (Setup Exit Code 275): \r\n\r\nExit code 8: the "
                                     "setup failed."), log)

    LOCKED_NOTICE = ("The files were extracted successfully.\r\n\r\nSome files are in use by the system; they will be "
                     "updated when you restart the computer.")

    def locked_setup(self, args=()):
        """A run of a package whose first file another program holds open until the test ends."""
        self.clean("C:\\sxgui\\locked")
        os.makedirs(self.c("C:\\sxgui\\locked"))
        target = self.c("C:\\sxgui\\locked\\a.txt")
        with open(target, "wb") as f:
            f.write(b"old and in use")
        holder = self.machine.start([HOLD, "C:\\sxgui\\locked\\a.txt"])

        def release():
            open(target + ".release", "wb").close()
            holder.wait(timeout=60)
        self.addCleanup(release)
        self.assertTrue(wait_for(target + ".held"))
        return Setup(self, self.build(self.no_welcome(self.MANIFEST % "locked"), self.FILES), args=args)

    def test_locked_files_notice_and_the_restart_prompt_answered_no(self):
        setup = self.locked_setup()
        notice = setup.wait("Information")
        self.assertEqual(control(notice, ID_TEXT)["text"], self.LOCKED_NOTICE)
        setup.click("Information", IDOK)
        self.assertEqual(control(setup.wait("Information"), ID_TEXT)["text"], "Setup completed.")
        setup.click("Information", IDOK)
        # The last window of the run: the system's restart prompt.
        setup.wait("Restart")
        setup.click("Restart", IDNO)
        # Done, once the machine restarts: 3010, of which Wine hands Linux the low byte.
        self.assertEqual(setup.proc.wait(timeout=60), 3010 & 0xFF)

    def test_norestart_leaves_out_the_restart_prompt_and_the_exit_code_says_one_is_needed(self):
        setup = self.locked_setup(args=["/NORESTART"])
        setup.wait_for_text("Information", ID_TEXT, self.LOCKED_NOTICE)
        setup.click("Information", IDOK)
        self.assertEqual(setup.finish("Setup completed."), 3010 & 0xFF)

class HighDpi(unittest.TestCase):
    """The dialogs at 100 %, 150 % and 200 %: the font, the layout, the icons and the bar scale
    together, and nothing is cut."""

    MANIFEST = Interactive.MANIFEST

    def test_dialogs_scale_at_150_and_200_percent(self):
        seen = {}
        for dpi in (96, 144, 192):
            self.machine = TGuiMachine("dpi%d" % dpi, dpi=dpi)
            try:
                self.clean = lambda folder: shutil.rmtree(self.machine.c(folder), ignore_errors=True)
                self.clean("C:\\sxgui\\dpi")
                pkg = Package(self, "dpi%d" % dpi)
                for name, data in Interactive.FILES.items():
                    pkg.payload(name, data)
                setup = Setup(self, pkg.build(self.MANIFEST % "dpi"), name="dpi%d" % dpi)
                welcome = setup.wait("Welcome to GUI Setup")
                setup.click("Welcome to GUI Setup", IDYES)
                progress = setup.wait("GUI Setup")
                notice = setup.wait_for_text("Information", ID_TEXT, "Setup completed.")
                seen[dpi] = (welcome, progress, notice)
                setup.click("Information", IDOK)
                self.assertEqual(setup.proc.wait(timeout=60), 0)
            finally:
                self.machine.close()
        for dpi in (144, 192):
            scale = dpi / 96
            for base, scaled in zip(seen[96], seen[dpi]):
                caption = base["caption"]
                # The layout is in dialog units, which follow the font, which follows the DPI.
                for low, high in ((0, 2), (1, 3)):
                    ratio = (scaled["rect"][high] - scaled["rect"][low]) / (base["rect"][high] - base["rect"][low])
                    self.assertAlmostEqual(ratio, scale, delta=0.15 * scale, msg=(dpi, caption))
                for c in scaled["controls"]:
                    if "icon" in c:
                        width = c["rect"][2] - c["rect"][0]
                        self.assertEqual(width, round(32 * scale), (dpi, caption, "an icon of the screen's size"))
                    if "pos" in c:
                        ref = control(base, ID_PROGRESS_BAR)["rect"]
                        self.assertAlmostEqual((c["rect"][3] - c["rect"][1]) / (ref[3] - ref[1]), scale, delta=0.2 * scale)
                left, top, right, bottom = scaled["rect"]
                self.assertTrue(0 <= left and right <= scaled["screen"][0] and 0 <= top and bottom <= scaled["screen"][1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
