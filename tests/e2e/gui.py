"""Interactive runs as a person makes them: a machine whose programs show their windows in a
virtual desktop of its own, and a run of a setup program whose windows the tests' driver
program waits for by caption, reads, types into and presses. A screenshot of every window met
is saved under build/e2e-shots/."""
import json
import os
import re
import signal
import subprocess
import time

from harness import GUI_DRIVER, ID_TEXT, IDOK, SHOTS, WORK, TMachine, win_path



class TGuiMachine(TMachine):
    """A machine whose programs run in one named virtual desktop, so that its screenshots show
    its windows and no other test's."""

    def __init__(self, name, dpi=96, size="1024x768", desktop="sxgui"):
        super().__init__(name)
        # Its own name: two suites on one display must not capture each other's desktop.
        self.desktop = "%s%d" % (desktop, os.getpid())
        self.reg("add", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/d", self.desktop, "/f")
        self.reg("add", "HKCU\\Software\\Wine\\Explorer\\Desktops", "/v", self.desktop, "/d", size, "/f")
        if dpi != 96:
            # Where the display's DPI is set, as the system's settings set it; read at start.
            for key in ("HKCU\\Control Panel\\Desktop",
                        "HKLM\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts"):
                self.reg("add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
        for args in (["-k"], ["-w"], ["-p"]):
            subprocess.run(["timeout", "60", "wineserver"] + args, env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.run(["cmd", "/c", "exit"])


class Setup:
    """One run of a setup program and the windows it shows."""

    def __init__(self, test, exe, args=(), env=None, name=None):
        self.test = test
        self.name = name or test.id().split(".")[-1]
        self.machine = test.machine
        self.out = os.path.join(WORK, "gui-driver.json")
        self.shots = 0
        self.proc = subprocess.Popen(["timeout", "--kill-after=10", "180", "wine", exe] + list(args),
                                     env=dict(self.machine.env, **(env or {})), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        test.addCleanup(self.end)

    def end(self):
        """A run that a failed test left open is ended, so that its windows do not stay for
        the next test."""
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(timeout=30)

    def drive(self, *args):
        if os.path.exists(self.out):
            os.remove(self.out)
        proc = self.machine.run([GUI_DRIVER, win_path(self.out)] + [str(a) for a in args], timeout=60)
        return proc.returncode

    def wait(self, caption, timeout_ms=30000):
        # A window activates itself just after it is shown: the screenshot waits for that
        # (a little), so that it shows the window as the user sees it.
        for attempt in range(20):
            code = self.drive("wait", caption, timeout_ms)
            if code != 0:
                self.drive("list", "-")
                seen = open(self.out, encoding="latin-1").read() if os.path.exists(self.out) else "?"
                self.test.fail("no window %r came; top-level windows:\n%s" % (caption, seen))
            with open(self.out, encoding="utf-8") as f:
                window = json.load(f)
            if window["active"]:
                break
            time.sleep(0.1)
        time.sleep(0.2)  # its frame is drawn anew once it is active
        self.screenshot(caption)
        return window

    def screenshot(self, caption):
        os.makedirs(SHOTS, exist_ok=True)
        self.shots += 1
        name = "%s-%02d-%s.png" % (self.name, self.shots, re.sub(r"[^A-Za-z0-9]+", "_", caption))
        subprocess.run(["import", "-window", self.machine.desktop + " - Wine desktop", os.path.join(SHOTS, name)],
                       env=self.machine.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)

    def wait_for_text(self, caption, control_id, text, seconds=30):
        """The window with this caption once its control shows the text (several windows of
        a run may share a caption)."""
        end = time.time() + seconds
        while True:
            window = self.wait(caption)
            if any(c["id"] == control_id and c["text"] == text for c in window["controls"]):
                return window
            if time.time() > end:
                self.test.fail("%r never showed %r" % (caption, text))
            time.sleep(0.1)

    def gone(self, caption, timeout_ms=30000):
        return self.drive("gone", caption, timeout_ms) == 0

    def click(self, caption, control):
        self.test.assertEqual(self.drive("click", caption, control), 0, "no button %d on %r" % (control, caption))

    def type(self, caption, control, text):
        self.test.assertEqual(self.drive("type", caption, control, text), 0)

    def set_text(self, caption, control, text):
        self.test.assertEqual(self.drive("settext", caption, control, text), 0)

    def key(self, caption, vk):
        self.test.assertEqual(self.drive("key", caption, vk), 0)

    def browse(self, caption, path):
        self.test.assertEqual(self.drive("browse", caption, path), 0)

    def finish(self, notice, timeout=60):
        """Answers the final notice and returns the program's exit code."""
        self.wait_for_text("Information", ID_TEXT, notice)
        self.click("Information", IDOK)
        return self.proc.wait(timeout=timeout)


def control(window, control_id):
    for c in window["controls"]:
        if c["id"] == control_id:
            return c
    raise AssertionError("no control %d in %r: %r" % (control_id, window["caption"], window["controls"]))
