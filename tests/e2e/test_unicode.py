#!/usr/bin/env python3
"""Names outside the system's code page, everywhere a path or a text goes: a machine whose user
profile (AppData, Desktop, Start Menu, Temp) lies under a name with Cyrillic and CJK letters, on
a system whose ANSI code page is 1252; a package whose names and texts lie outside it; switches
that name such folders; a client DLL; and a target folder past the classic 260-character
limit. The registry is read through regedit's exports (UTF-16): reg query prints in the OEM code
page."""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import PLUGIN, SXPACK, WIN64, Package, TMachine, program, read  # noqa: E402

RUN_REGISTERED = program("SX_RUN_REGISTERED", "build/win32/tests/run_registered.exe")
# The 32-bit regedit: it sees the registry as the setup (a 32-bit program) writes it.
REGEDIT = "C:\\windows\\syswow64\\regedit.exe" if WIN64 else "regedit"

USER = "\u0414\u043c\u0438\u0442\u0440\u0438\u0439 \u674e"  # Дмитрий 李
PROFILE = "C:\\users\\" + USER
FOLDERS = {  # the shell folders of the profile
    "AppData": PROFILE + "\\AppData\\Roaming",
    "Local AppData": PROFILE + "\\AppData\\Local",
    "Desktop": PROFILE + "\\Desktop",
    "Start Menu": PROFILE + "\\Start Menu",
    "Programs": PROFILE + "\\Start Menu\\Programs",
}
TEMP = PROFILE + "\\Temp"
PRODUCT = "\u03a9mega \u041f\u0440\u043e\u0434\u0443\u043a\u0442"  # Ωmega Продукт
TEXT = "\u0417\u043d\u0430\u0447\u0435\u043d\u0438\u0435 \u503c \u03a9"  # Значение 值 Ω
NAMES = ["\u0444\u0430\u0439\u043b.txt", "\u03a9mega.txt"]  # файл.txt, Ωmega.txt


def reg_file(keys):
    """A registry file (UTF-16 with its mark, as regedit writes them) of {key: {name: text}}."""
    lines = ["Windows Registry Editor Version 5.00", ""]
    for key, values in keys.items():
        lines.append("[%s]" % key)
        for name, value in values.items():
            lines.append('"%s"="%s"' % (name, value.replace("\\", "\\\\")))
        lines.append("")
    return "\ufeff" + "\r\n".join(lines) + "\r\n"


class Unicode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine = TMachine("unicode")
        for folder in list(FOLDERS.values()) + [TEMP]:
            os.makedirs(cls.machine.c(folder), exist_ok=True)
        explorer = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
        cls.import_registry({explorer + "Shell Folders": FOLDERS, explorer + "User Shell Folders": FOLDERS,
                             "HKEY_CURRENT_USER\\Environment": {"TEMP": TEMP, "TMP": TEMP}})
        cls.machine.env["TEMP"] = cls.machine.env["TMP"] = TEMP
        os.makedirs(cls.machine.c("C:\\sxuni"), exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.machine.close()

    @classmethod
    def import_registry(cls, keys):
        path = cls.machine.c("C:\\sxuni-import.reg")
        with open(path, "w", encoding="utf-16-le", newline="") as f:
            f.write(reg_file(keys))
        assert cls.machine.run(["regedit", "/s", "C:\\sxuni-import.reg"]).returncode == 0

    def exported(self, key):
        """The key's values as regedit exports them (UTF-16), decoded."""
        path = self.machine.c("C:\\sxuni-export.reg")
        if os.path.exists(path):
            os.remove(path)
        self.machine.run([REGEDIT, "/e", "C:\\sxuni-export.reg", key])
        return read(path).decode("utf-16") if os.path.exists(path) else ""

    def exported_value(self, key, name):
        """A text value of the key, as regedit exports it (reg query prints in the OEM code page)."""
        for line in self.exported(key).splitlines():
            if line.startswith('"%s"="' % name):
                return line[len(name) + 4:-1].replace('\\"', '"').replace("\\\\", "\\")
        return None

    def build(self, name, manifest, files):
        pkg = Package(self, name)
        for file_name, data in files.items():
            pkg.payload(file_name, data)
        exe = pkg.build(manifest)
        shutil.copy(exe, self.machine.c("C:\\sxuni\\" + name + ".exe"))
        return "C:\\sxuni\\" + name + ".exe", exe

    def log_text(self, path):
        """The log, which is UTF-8 with its mark once it holds text beyond the ANSI code page."""
        data = read(self.machine.c(path))
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), data[:20])
        return data[3:].decode("utf-8")

    def test_a_product_in_a_profile_outside_the_code_page_is_installed_registered_and_removed(self):
        inf = ("[HKEY_CURRENT_USER]\r\n"
               "-(uk)Software\\SxUni\\" + PRODUCT + ":Text=" + TEXT + "\r\n"
               "-(uk)Software\\SxUni\\" + PRODUCT + ":Folder=<AppDataCU>\\" + PRODUCT + "\r\n"
               "[ShellLinks.DesktopCU]\r\n" + PRODUCT + "=<AppDataCU>\\" + PRODUCT + "\\" + NAMES[0] + "\r\n"
               "[ShellLinks.ProgramsCU]\r\n" + PRODUCT + "\\" + PRODUCT + "=<AppDataCU>\\" + PRODUCT + "\\" +
               NAMES[1] + "\r\n"
               "[Ini Files]\r\n<AppDataCU>\\" + PRODUCT + "\\app.ini=AppIni\r\n"
               "[AppIni]\r\nMain:Text=" + TEXT + "\r\n")
        manifest = ("[package]\nsilent = true\nproduct_name = \"%s\"\n[setup]\nsetup_inf = \"setup.inf\"\n"
                    "[uninstall]\nregister = true\ndata_folder = '<AppDataCU>\\%s'\n"
                    "[[folders]]\npath = '<AppDataCU>\\%s'\nuninstall = true\n" % (PRODUCT, PRODUCT, PRODUCT))
        files = {}
        for i, name in enumerate(NAMES):
            manifest += "[[files]]\nsource = \"f%d.txt\"\nname = \"%s\"\nfolder = 0\n" % (i, name)
            files["f%d.txt" % i] = ("bytes of " + name).encode()
        manifest += "[[files]]\nsource = \"setup.inf\"\nfolder = 0\n"
        files["setup.inf"] = inf.encode()  # UTF-8, as an editor saves it
        program, exe = self.build("profile", manifest, files)

        # sxpack reads the names back without being told their encoding.
        listing = subprocess.run([SXPACK, "list", exe], capture_output=True, text=True, check=True).stdout
        for name in NAMES:
            self.assertIn(name, listing)

        log = PROFILE + "\\setup log.txt"
        result = self.machine.run([program, "/LOG=" + log])
        self.assertEqual(result.returncode, 0, result.stdout[-2000:])
        product = FOLDERS["AppData"] + "\\" + PRODUCT
        for name in NAMES:
            self.assertEqual(read(self.machine.c(product + "\\" + name)), ("bytes of " + name).encode())
        self.assertIn("Product: " + PRODUCT, self.log_text(log))
        values = self.exported("HKEY_CURRENT_USER\\Software\\SxUni\\" + PRODUCT)
        self.assertIn('"Text"="%s"' % TEXT, values)
        self.assertIn('"Folder"="%s"' % product.replace("\\", "\\\\"), values)
        ini = read(self.machine.c(product + "\\app.ini"))
        self.assertTrue(ini.startswith(b"\xff\xfe"), ini[:20])  # the system's profile functions keep UTF-16
        self.assertIn("Text=" + TEXT, ini.decode("utf-16"))
        desktop_link = self.machine.c(FOLDERS["Desktop"] + "\\" + PRODUCT + ".lnk")
        start_link = self.machine.c(FOLDERS["Programs"] + "\\" + PRODUCT + "\\" + PRODUCT + ".lnk")
        for link, target in ((desktop_link, NAMES[0]), (start_link, NAMES[1])):
            self.assertTrue(os.path.exists(link), link)
            # The link's item list names each folder of the target in UTF-16.
            for part in (USER, PRODUCT, target):
                self.assertIn(part.encode("utf-16-le"), read(link))

        registration = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT
        command = self.exported_value(registration, "QuietUninstallString")
        self.assertIsNotNone(command, self.exported(registration))
        self.assertIn(product, command)  # the data file beside the product
        uninstall_log = PROFILE + "\\uninstall.log"
        uninstall = self.machine.run([RUN_REGISTERED, PRODUCT, "QuietUninstallString", "/LOG=" + uninstall_log])
        self.assertIn("exit=0", uninstall.stdout, read(self.machine.c(uninstall_log)).decode("utf-8", "replace"))
        for path in [product + "\\" + n for n in NAMES] + [desktop_link, start_link]:
            self.assertFalse(os.path.exists(self.machine.c(path) if path.startswith("C:") else path), path)
        self.assertEqual(self.exported("HKEY_CURRENT_USER\\Software\\SxUni\\" + PRODUCT), "")

    def test_switches_name_folders_and_files_outside_the_code_page(self):
        target = "C:\\Programme\\M\u00fcller \u03a9\\\u674e App"  # Müller Ω\李 App
        password = "\u043f\u0430\u0440\u043e\u043b\u044c \u00fc"  # пароль ü
        # A client DLL too, unpacked into the profile's temporary folder: it reads each path in
        # the ANSI code page, and the name it leaves as it was reaches the system whole.
        manifest = ("[package]\nproduct_name = \"SxUni Switches\"\npassword = \"%s\"\n"
                    "[plugins]\nclient_dll = \"%s\"\n"
                    "[target]\nask_folder = true\n[[files]]\nsource = \"a.txt\"\nname = \"%s\"\n"
                    % (password, PLUGIN, NAMES[1]))
        program, _ = self.build("switches", manifest, {"a.txt": b"secret"})
        password_file = PROFILE + "\\pw.txt"
        with open(self.machine.c(password_file), "wb") as f:
            f.write(password.encode("utf-8") + b"\r\n")  # UTF-8 without a mark, as editors save it now
        log = PROFILE + "\\switches.log"
        result = self.machine.run([program, "/S", "/DIR=" + target, "/PASSWORDFILE=" + password_file, "/LOG=" + log])
        self.assertEqual(result.returncode, 0, result.stdout[-2000:])
        self.assertEqual(read(self.machine.c(target + "\\" + NAMES[1])), b"secret")
        self.assertIn("Target folder: " + target, self.log_text(log))

        # The same password in UTF-16, as Notepad saves "Unicode" files.
        with open(self.machine.c(password_file), "wb") as f:
            f.write(("\ufeff" + password + "\r\n").encode("utf-16-le"))
        shutil.rmtree(self.machine.c(target))
        result = self.machine.run([program, "/S", "/DIR=" + target, "/PASSWORDFILE=" + password_file])
        self.assertEqual(result.returncode, 0, result.stdout[-2000:])
        self.assertEqual(read(self.machine.c(target + "\\" + NAMES[1])), b"secret")

    def test_a_package_of_another_code_page_is_read_in_its_own(self):
        # Built for Cyrillic systems (code page 1251), installed on this 1252 one.
        manifest = ("[package]\nproduct_name = \"SxUni 1251\"\ncodepage = 1251\n[[folders]]\npath = 'C:\\sxuni\\%s'\n"
                    "[[files]]\nsource = \"a.txt\"\nname = \"%s\"\nfolder = 0\n" % (USER.split()[0], NAMES[0]))
        program, _ = self.build("cp1251", manifest, {"a.txt": b"cyrillic"})
        result = self.machine.run([program, "/S"])
        self.assertEqual(result.returncode, 0, result.stdout[-2000:])
        self.assertEqual(read(self.machine.c("C:\\sxuni\\" + USER.split()[0] + "\\" + NAMES[0])), b"cyrillic")

    def test_a_target_folder_past_the_classic_limit(self):
        target = "C:\\sxuni\\" + "\\".join(["long folder %02d %s" % (i, "x" * 40) for i in range(6)])
        self.assertGreater(len(target), 300)
        manifest = ("[package]\nproduct_name = \"SxUni Long\"\n[target]\nask_folder = true\n"
                    "[[files]]\nsource = \"a.txt\"\nname = 'docs\\%s'\n" % NAMES[0])
        program, _ = self.build("long", manifest, {"a.txt": b"long way down"})
        log = "C:\\sxuni\\long.log"
        result = self.machine.run([program, "/S", "/DIR=" + target, "/LOG=" + log])
        self.assertEqual(result.returncode, 0, result.stdout[-2000:] + read(self.machine.c(log)).decode("utf-8", "replace"))
        self.assertEqual(read(self.machine.c(target + "\\docs\\" + NAMES[0])), b"long way down")

        # A name that no file system takes stops the run before its first file, saying why.
        manifest += "[[files]]\nsource = \"b.txt\"\nname = '%s.txt'\n" % ("n" * 300)
        program, _ = self.build("too-long", manifest, {"a.txt": b"first", "b.txt": b"second"})
        other = "C:\\sxuni\\too long"
        result = self.machine.run([program, "/S", "/DIR=" + other, "/LOG=" + log])
        self.assertEqual(result.returncode, 8)
        text = read(self.machine.c(log)).decode("latin-1")
        self.assertIn("is too long: a name in it is longer than the 255 characters that a file system takes", text)
        self.assertFalse(os.path.exists(self.machine.c(other + "\\docs")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
