"""What the end-to-end suites share: the programs under test, the project's Wine prefix, packages
built with sxpack, the setup's log, the registry, and machines of their own (copies of a booted
prefix). Importing it starts nothing: Wine comes up on the first call that needs it."""
import functools
import json
import os
import pwd
import re
import shutil
import struct
import subprocess
import tempfile
import textwrap
import time
import unittest
import zlib

ROOT = os.environ.get("SX_ROOT", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
WORK = os.environ.get("SX_E2E_DIR", os.path.join(ROOT, "build/win32/e2e"))
SHOTS = os.path.join(ROOT, "build", "e2e-shots")


def program(variable, default):
    """A program of the build, as ctest names it, or where a build in the tree puts it."""
    return os.environ.get(variable, os.path.join(ROOT, default))


SXPACK = program("SX_SXPACK", "build/host/sxpack")
STUB = program("SX_STUB", "build/win32/sxstub.exe")
HOLD = program("SX_HOLD", "build/win32/tests/hold_file.exe")
MARKER = program("SX_MARKER", "build/win32/tests/marker.exe")
PLUGIN = program("SX_TEST_PLUGIN", "build/win32/tests/sx_test_plugin.dll")
GUI_DRIVER = program("SX_GUI_DRIVER", "build/win32/tests/gui_driver.exe")
COM_SERVER = program("SX_COM_SERVER", "build/win32/tests/sx_com_server.dll")
WINDOW_WATCH = program("SX_WINDOW_WATCH", "build/win32/tests/window_watch.exe")
MACHINE_TRACES = program("SX_MACHINE_TRACES", "build/win32/tests/machine_traces.exe")

# The dialogs' buttons and the controls of the program's templates (ui/setup_dialogs.h).
IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO = 1, 2, 3, 4, 5, 6, 7
ID_TEXT, ID_PASSWORD, ID_WRONG_PASSWORD, ID_ICON, ID_PROGRESS_BAR = 10, 11, 12, 13, 104

SEPARATOR = "\r\n\r\n\r\n" + "*" * 80 + "\r\n"
COMPLETED = "Hidden Message (Setup Message Code 261): \r\n\r\nSetup completed."
ABORTED = "Hidden Message (Setup Message Code 261): \r\n\r\nSetup aborted."
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
# SX_WINEARCH=win64: the suites run on a 64-bit Windows, where the setup (a 32-bit program) has
# its system files in SysWOW64, its program files in "Program Files (x86)" and its registry
# keys of the machine's software below WOW6432Node.
WIN64 = os.environ.get("SX_WINEARCH", "win32") == "win64"
SYSTEM_DIR = "C:\\windows\\syswow64" if WIN64 else "C:\\windows\\system32"
PROGRAM_FILES = "C:\\Program Files (x86)" if WIN64 else "C:\\Program Files"
# Where an elevated run keeps its own folder (its journal, what it unpacks): only administrators
# and SYSTEM can change it. Every run under Wine is elevated.
RUN_FOLDERS = "C:\\ProgramData\\sxsetup"


def wine_variables():
    """The variables of the project's Wine environment, started first (ctest may run a suite
    on its own, and the display it reports must exist)."""
    script = os.path.join(ROOT, "scripts/wine-env.sh")
    subprocess.run([script, "start"], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    out = subprocess.run([script, "env"], capture_output=True, text=True, check=True).stdout
    env = dict(os.environ)
    for line in out.splitlines():
        for part in line.replace("export ", "").split(" "):
            if "=" in part:
                key, value = part.split("=", 1)
                env[key] = value.strip("'")
    return env


@functools.lru_cache(maxsize=None)
def _shared_env():
    return wine_variables()


def wine_env():
    """The environment of the shared prefix (a copy: callers may add to it)."""
    return dict(_shared_env())


def drive_c():
    return os.path.join(_shared_env()["WINEPREFIX"], "drive_c")


def win_path(path):
    """The Unix path as Wine's drive Z sees it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def c_path(path, drive=None):
    """A path on drive C as Linux sees it, from its Windows form."""
    assert path[:3].upper() == "C:\\", path
    return os.path.join(drive or drive_c(), *path[3:].split("\\"))


class WindowShown(AssertionError):
    """An unattended run showed a window, which nobody would have answered."""


def watched(args, report):
    """The command line that runs ARGS under the window watcher (tests/e2e/window_watch.cpp),
    which ends the run the moment a process of it shows a window and describes that window in
    REPORT (a Linux path). The program keeps the words it would have had when started directly."""
    if os.path.exists(report):
        os.remove(report)
    first = win_path(args[0]) if args[0].startswith("/") else args[0]
    return [WINDOW_WATCH, win_path(report)] + [first] + list(args[1:])


def check_no_window(args, report):
    """Fails the test, naming the window, when the watched run of ARGS showed one."""
    if not os.path.exists(report):
        return
    with open(report, encoding="utf-8") as f:
        window = json.load(f)
    os.remove(report)
    raise WindowShown("the unattended run %r showed a window: caption %r, class %r, texts %r" %
                      (args, window["caption"], window["class"], window["texts"]))


SILENT_SWITCH = re.compile(r"^[/-](s|silent|verysilent|quiet)$", re.I)
UNINSTALLER_NAMES = ("sxuninst.exe", "qvuninst.exe")


def linux_path(path, drive=None):
    """The Linux path of a program named as a test names it (Linux, C: or Z:), or None."""
    if path.startswith("/"):
        return path
    if path[:3].upper() == "Z:\\":
        return path[2:].replace("\\", "/")
    if path[:3].upper() == "C:\\":
        return c_path(path, drive)
    return None


def package_is_silent(path):
    """True or False for a setup program (its package says whether it is silent), None for any
    other program."""
    if not path or not os.path.isfile(path):
        return None
    proc = subprocess.run([SXPACK, "info", "--json", path], capture_output=True)
    if proc.returncode != 0:
        return None
    info = json.loads(proc.stdout)
    return bool(info["package"]["silent"]) if info.get("kind") == "setup program" else None


def unattended(args, drive=None):
    """Whether a run is one that must show no window: a setup or uninstaller with a silent
    switch, a silent package, or any other program of the tests (which start those). Only a
    setup of a package that is not silent, and the uninstaller, without such a switch, may show
    their windows."""
    if any(SILENT_SWITCH.match(a) for a in args[1:]):
        return True
    path = linux_path(args[0], drive)
    if os.path.basename(args[0].replace("\\", "/")).lower() in UNINSTALLER_NAMES:
        return False
    silent = package_is_silent(path)
    return True if silent is None else silent


def report_path(base):
    return "%s.window-%d.json" % (base, os.getpid())


def run_wine(args, env=None, timeout=120, windows=False):
    """Runs a program in the shared prefix to its end; returns its exit code. An unattended run
    is watched (see watched) unless it is meant to show WINDOWS."""
    report = report_path(os.path.join(WORK, "shared"))
    os.makedirs(WORK, exist_ok=True)
    windows = windows or not unattended(args)
    command = args if windows else watched(args, report)
    proc = subprocess.run([os.path.join(ROOT, "scripts/wine-run.sh")] + command, env=env or wine_env(),
                          timeout=timeout, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    if not windows:
        check_no_window(args, report)
    return proc.returncode


def reg(*args, env=None):
    """Wine's reg tool in a prefix (the shared one unless ENV names another). Its output goes
    through a file: a service that the call starts could keep a pipe open."""
    with tempfile.TemporaryFile("w+", errors="replace") as out:
        proc = subprocess.run(["timeout", "--kill-after=10", "60", "wine", "reg"] + list(args),
                              env=env or wine_env(), stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        out.seek(0)
        proc.stdout = out.read()
    return proc


def reg_query(key, *args, env=None):
    """What reg query prints of a key (of a value with /v NAME, of the default with /ve, of the
    whole tree with /s), or None when the key or the value is not there."""
    proc = reg("query", key, *args, env=env)
    return proc.stdout if proc.returncode == 0 else None


def reg_delete(key, env=None):
    reg("delete", key, "/f", env=env)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def crlf(text):
    """A setup INF or other Windows text file, written in the test as indented lines."""
    return textwrap.dedent(text).lstrip("\n").replace("\n", "\r\n").encode("latin-1")


def wait_for(path, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.1)
    return False


class Package:
    """A manifest and its payload in a folder of the test's, built into a setup program."""

    def __init__(self, test, name):
        # A folder per test, or per class where the class's set-up builds the package.
        self.dir = os.path.join(WORK, test if isinstance(test, str) else test.id().split(".")[-1], name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.name = name

    def payload(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def build(self, manifest, module_only=False, stub=STUB):
        if SOLID and not module_only and stub == STUB:
            manifest = solid_manifest(manifest)
        with open(os.path.join(self.dir, "manifest.toml"), "w") as f:
            f.write(manifest)
        out = os.path.join(self.dir, self.name + (".dll" if module_only else ".exe"))
        cmd = [SXPACK, "-q", "build", os.path.join(self.dir, "manifest.toml"), "-o", out, "--stub", stub]
        if module_only:
            cmd.append("--module-only")
        subprocess.run(cmd, check=True)
        if SOLID and not module_only and stub == STUB:
            # The stub of solid packages says so in its marker: the suite tests what it claims.
            if b"sx setup stub: solid lzma" not in read(out):
                raise AssertionError(out + " was not built as a solid package")
        return out


# SX_SOLID=1: the suite's setup programs are solid packages (sxpack takes the stub of solid
# packages from beside SX_STUB); module-only packages and other stubs stay as they are.
SOLID = os.environ.get("SX_SOLID") == "1"


def solid_manifest(manifest):
    """The manifest with compression = "solid" in its [package] table."""
    line = re.compile(r"^\[package\][ \t]*$", re.M)
    if line.search(manifest):
        return line.sub('[package]\ncompression = "solid"', manifest, count=1)
    return '[package]\ncompression = "solid"\n' + manifest


def build_package(test, manifest, files, name="setup", **options):
    """The setup program of a manifest and its files (name -> bytes)."""
    pkg = Package(test, name)
    for file_name, data in files.items():
        pkg.payload(file_name, data)
    return pkg.build(manifest, **options)


def prepare_log(program_name, drive=None):
    """The log is written only over a file that exists: make one. The harness's own: the traces
    check removes it without counting it."""
    path = os.path.join(drive or drive_c(), os.path.splitext(program_name)[0] + ".log")
    with open(path, "wb"):
        pass
    HARNESS_FILES.add(os.path.normcase(path))
    return path


HARNESS_FILES = set()
# Folders of a prefix that are the system's own or its scratch: Windows's folder, the temporary
# folders, and what Wine keeps of its own in a profile.
UNTRACED = re.compile(r"^(windows|users/[^/]+/(Temp|AppData/Local/Temp|AppData/Roaming/Microsoft/Windows/"
                      r"(Recent|Cookies|History))|ProgramData/Microsoft)(/|$)", re.I)


def file_traces(drive):
    """The files and folders of a prefix's drive C that a test could leave."""
    found = set()
    for folder, dirs, files in os.walk(drive):
        rel = os.path.relpath(folder, drive)
        rel = "" if rel == "." else rel + "/"
        dirs[:] = [d for d in dirs if not UNTRACED.match(rel + d)]
        found.update("C:/" + rel + name for name in dirs + files
                     if os.path.normcase(os.path.join(folder, name)) not in HARNESS_FILES)
    return found


def machine_state(env=None):
    """What of a prefix (the shared one unless ENV names another) a test could leave behind:
    keys and values of both hives and views (tests/e2e/machine_traces.cpp) and files."""
    env = env or wine_env()
    out = os.path.join(WORK, "traces-%d.txt" % os.getpid())
    os.makedirs(WORK, exist_ok=True)
    subprocess.run(["timeout", "60", "wine", MACHINE_TRACES, win_path(out)], env=env, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out, encoding="utf-8") as f:
        keys = set(f.read().splitlines())
    os.remove(out)
    return keys | file_traces(os.path.join(env["WINEPREFIX"], "drive_c"))


def remove_traces(traces, env=None):
    """Removes keys, values and files that machine_state listed, deepest first."""
    env = env or wine_env()
    drive = os.path.join(env["WINEPREFIX"], "drive_c")
    for trace in sorted(traces, key=len, reverse=True):
        if trace.startswith("C:/"):
            path = os.path.join(drive, trace[3:])
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
            elif os.path.lexists(path):
                os.remove(path)
            continue
        view, rest = trace[:6], trace[6:].lstrip("\\")
        root = "HKLM" if view.startswith("HKLM") else "HKCU"
        flag = "/reg:32" if view.endswith("32") else "/reg:64"
        key, tab, value = rest.partition("\t")
        key = root + ("\\" + key if key else "")
        args = [key, "/v", value, "/f", flag] if tab else [key, "/f", flag]
        reg("delete", *args, env=env)


# The suites' own folder on drive C, where their runs install: what a test leaves there is removed
# without failing it (the next test that uses a folder there empties it first anyway).
SCRATCH = "C:/sxe2e"


# What stays once made, neither named nor removed: the root of the elevated runs' folders, which
# the setups make once on a machine and keep as its own place (RUN_FOLDERS; a run's folder inside
# it is a trace), and the suites' own folder itself (a test may record whether its setup made it).
KEPT = {"C:/ProgramData/sxsetup", SCRATCH}


def check_traces(name, before, env=None):
    """Removes what NAME left in the prefix since BEFORE (machine_state), and fails, naming each
    key, value and file, when anything of it lies outside the suites' own folder: a registration,
    a key or a file left by one failing run would otherwise fail later runs on correct code."""
    left = machine_state(env) - before - KEPT
    remove_traces(left, env)
    foreign = sorted(t for t in left if t != SCRATCH and not t.startswith(SCRATCH + "/"))
    if foreign:
        raise AssertionError("%s left behind in the prefix (now removed): %s" % (name, ", ".join(foreign)))


class SharedPrefixTest(unittest.TestCase):
    """A test of the shared prefix: what each test and each class's set-up with its clean-ups
    leave in the registry (both hives, both views) or on drive C fails it, and is removed so that
    it cannot fail a later test on correct code."""

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        set_up_class = cls.__dict__.get("setUpClass")
        set_up = cls.__dict__.get("setUp")

        def checked_set_up_class(klass):
            before = machine_state()
            # Registered first, so run last: after the class's own clean-ups.
            klass.addClassCleanup(check_traces, klass.__name__, before)
            if set_up_class is not None:
                set_up_class.__func__(klass)

        def checked_set_up(self):
            before = machine_state()
            self.addCleanup(check_traces, self.id().split(".")[-1], before)
            if set_up is not None:
                set_up(self)

        cls.setUpClass = classmethod(checked_set_up_class)
        cls.setUp = checked_set_up


SUMMARY_LABEL = "Hidden Message (Setup Summary Code 274): \r\n\r\n"
EXIT_LABEL = "Hidden Message (Setup Exit Code 275): \r\n\r\n"


def all_log_entries(path):
    """The entries of a log, without its dated header."""
    data = read(path)
    # UTF-8 with its mark once the ANSI code page cannot hold the text.
    text = data[3:].decode("utf-8") if data.startswith(b"\xef\xbb\xbf") else data.decode("latin-1")
    assert text.startswith("Created on "), text[:40]
    return text.split(SEPARATOR)[1:]


def summary_entries(path):
    """The summary entries of a log ("Setup Summary Code 274"), each without its label."""
    return [e[len(SUMMARY_LABEL):] for e in all_log_entries(path) if e.startswith(SUMMARY_LABEL)]


def quiet_uninstall_string(registration):
    """The QuietUninstallString of a registration as reg query prints it."""
    return re.search(r"QuietUninstallString\s+REG_SZ\s+(.*)", registration).group(1).strip()


def log_entries(path):
    """The entries of a log that tell what happened, without the summary that every setup run
    writes (what ran, where its files went, its exit code)."""
    return [e for e in all_log_entries(path) if not e.startswith(SUMMARY_LABEL) and not e.startswith(EXIT_LABEL)]


def install_package(test, manifest, files, name="setup", args=(), env=None):
    """Builds the package, runs it in the shared prefix, and returns its exit code, its log
    entries and the program. The log's last entry tells the same exit code."""
    exe = build_package(test, manifest, files, name)
    log = prepare_log(os.path.basename(exe))
    code = run_wine([exe] + list(args), env=dict(wine_env(), **(env or {})))
    if not read(log):
        return code, [], exe
    last = all_log_entries(log)[-1]
    assert last.startswith(EXIT_LABEL + "Exit code %d: " % code), (code, last)
    return code, log_entries(log), exe


def clean(windows_folder):
    shutil.rmtree(c_path(windows_folder), ignore_errors=True)


def without_checksum(image):
    """The image with its checksum field zeroed, as tools that write none leave it: the setup
    then checks only what it reads, which is what a test of that damage needs."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    struct.pack_into("<I", image, pe + 4 + 20 + 64, 0)
    return image


def with_checksum(image):
    """The image with its checksum brought up to date, as a tool that rewrites a program leaves it:
    then only the setup's own checks can find a change. The system's sum: the file's 16-bit words
    (the field counted as zero) added with their carries folded in, plus the file's length."""
    field = struct.unpack_from("<I", image, 0x3C)[0] + 4 + 20 + 64
    struct.pack_into("<I", image, field, 0)
    data = bytes(image) + b"\0" * (len(image) & 1)
    total = sum(struct.unpack("<%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("<I", image, field, total + len(image))
    return image


def head_span(exe):
    """Where the package's head (its header, file table, setup part and message table) lies in
    the program: (start, end) in the file, and the entries by name, from sxpack info."""
    info = json.loads(subprocess.run([SXPACK, "info", "--json", exe], capture_output=True, check=True).stdout)
    start = info["header"]["storage_offset"]
    return start, start + info["header"]["head_size"], {e["name"]: e for e in info["files"]}


def resealed(image, span):
    """The image with the head's check made to fit its changed head (span: head_span of the
    program it was), so that a change reaches the checks behind that one."""
    start, end, _ = span
    record = image.find(b"\x0e\x00check=", start, end)
    assert record > 0, "the head records no check"
    crc = zlib.crc32(bytes(image[start:record]) + bytes(image[record + 16:end]))
    image[record + 8:record + 16] = b"%08X" % crc
    return image


def with_stored_crc(image, span, name):
    """The image with entry Name's recorded CRC-32 made to fit its changed stored bytes, and its
    head resealed: for a damage that only decoding finds."""
    start, end, entries = span
    entry = entries[name]
    recorded = struct.pack("<I", int(entry["stored_crc"], 16))
    at = image.find(recorded, start, end)
    assert at > 0 and image.find(recorded, at + 1, end) < 0, "the recorded CRC-32 is found once"
    data = start + entry["data_offset"]
    image[at:at + 4] = struct.pack("<I", zlib.crc32(bytes(image[data:data + entry["stored_size"]])))
    return resealed(image, span)


def build_with_empty_message_table(pkg, silent, texts=0):
    """A setup program whose message table holds only its first Texts texts (of 22): an
    invalid package."""
    exe = pkg.build(r"""
[package]
silent = %s
setup_name = "MARKER-SETUP"
[[folders]]
path = 'C:\sxe2e\damaged'
[[files]]
source = "a.txt"
folder = 0
""" % ("true" if silent else "false"))
    image = bytearray(read(exe))
    # The message table is one length-prefixed text that starts with text 0.
    at = image.find(b"MARKER-SETUP\r\n")
    assert at > 2, "text 0 not found in the program"
    image[at - 2:at] = struct.pack("<H", len("MARKER-SETUP\r\n") if texts else 0)
    assert texts in (0, 1)
    with open(exe, "wb") as f:
        f.write(image)
    return exe


def expected_failure_text(path):
    return ("Cannot write to the file:\r\n\"" + path + "\"\r\n\r\nPossible reasons:\r\n"
            "1. The disk is full or cannot be reached.\r\n2. The file is in use by the system or by another program.\r\n"
            "3. The setup's data is damaged.\r\n\r\nIf the disk can be reached and has enough free space, restart the "
            "computer and try again. If the problem persists, please contact the product's vendor.")


SIGNATURE_PASSWORD = os.environ.get("SX_SIGNATURE_PASSWORD", "sxSignatureList1")


def blowfish_cbc(data, decrypt=False):
    """Blowfish-CBC with a zero vector by OpenSSL, keyed with the signature-list password."""
    cmd = ["openssl", "enc", "-d" if decrypt else "-e", "-bf-cbc", "-provider", "legacy", "-provider", "default",
           "-K", SIGNATURE_PASSWORD.encode().hex(), "-iv", "0" * 16, "-nopad"]
    return subprocess.run(cmd, input=data, capture_output=True, check=True).stdout


def read_signature_list(container):
    """key -> (size, digest) of a signature list file."""
    header_length = struct.unpack_from("<i", container, 0)[0]
    plain = blowfish_cbc(container[4 + header_length:], decrypt=True)
    assert plain[-20:-4] == SIGNATURE_PASSWORD.encode()[:16].ljust(16, b"\0"), "check block"
    at = 40
    count = struct.unpack_from("<i", plain, at)[0]
    at += 4
    entries = {}
    for _ in range(count):
        length = struct.unpack_from("<i", plain, at)[0]
        key = plain[at + 4:at + 4 + length].decode("latin-1")
        at += 4 + length
        size = struct.unpack_from("<i", plain, at)[0]
        digest = plain[at + 4:at + 20]
        at += 4 + 16 + 1 + 40
        entries[key] = (size, digest)
    return entries


class TMachine:
    """A copy of the template prefix with a server of its own."""

    def __init__(self, name):
        template = subprocess.run([os.path.join(ROOT, "scripts/wine-env.sh"), "template"], capture_output=True,
                                  text=True, check=True).stdout.strip()
        self.prefix = os.path.join(WORK, "machines", name)
        shutil.rmtree(self.prefix, ignore_errors=True)
        os.makedirs(os.path.dirname(self.prefix), exist_ok=True)
        subprocess.run(["cp", "-a", template, self.prefix], check=True)
        self.env = wine_variables()
        self.env["WINEPREFIX"] = self.prefix
        self.drive_c = os.path.join(self.prefix, "drive_c")
        # The server and the services it starts outlive the call: they get no pipes of ours.
        subprocess.run(["timeout", "60", "wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["timeout", "120", "wine", "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, args, wine=True, timeout=120, windows=False, env=None):
        """Runs a program to its end (in ENV, else the machine's); its output goes through
        files, never pipes that a service started meanwhile could keep open. An unattended run
        of a program of the prefix is watched (see watched) unless it is meant to show WINDOWS."""
        watch = wine and not windows and unattended(args, self.drive_c)
        report = report_path(self.prefix)
        cmd = (["wine"] if wine else []) + (watched(args, report) if watch else args)
        out_path = self.prefix + ".out"
        with open(out_path, "w+", errors="replace") as out:
            proc = subprocess.run(["timeout", "--kill-after=10", str(timeout)] + cmd, env=env or self.env,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
            out.seek(0)
            proc.stdout = proc.stderr = out.read()
        if watch:
            check_no_window(args, report)
        return proc

    def start(self, args):
        return subprocess.Popen(["timeout", "--kill-after=10", "180", "wine"] + args, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def c(self, path):
        return c_path(path, self.drive_c)

    def reg(self, *args):
        return reg(*args, env=self.env)

    def reg_query(self, key, *args):
        return reg_query(key, *args, env=self.env)

    def close(self):
        subprocess.run(["timeout", "30", "wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.prefix, ignore_errors=True)


# Two files in R:\app, whose run the test plug-in holds at the first file's name: the room check
# has passed by then, so that a test can fill the volume before the first write. Head comes
# first ([package] and what else the test needs).
FULL_VOLUME_FILES = {"first.bin": b"1" * (1 << 20), "second.bin": b"2" * (2 << 20)}


def full_volume_manifest(head):
    return head + r"""
[[folders]]
path = 'R:\app'
uninstall = true
[[files]]
source = "first.bin"
folder = 0
[[files]]
source = "second.bin"
folder = 0
[plugins]
client_dll = "%s"
""" % PLUGIN


class SmallVolume:
    """A small volume of its own (tmpfs, mounted where the test machine allows it) seen by a
    prefix as drive Letter:, for runs that fill a disk."""

    def __init__(self, test, machine, letter, size_mb):
        self.mount = tempfile.mkdtemp(prefix="sx-volume-")
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % size_mb, "sxvolume", self.mount],
                                capture_output=True, text=True)
        if result.returncode != 0:
            os.rmdir(self.mount)
            test.skipTest("this machine mounts no volume for the test: " + result.stderr.strip())
        self.link = os.path.join(machine.prefix, "dosdevices", letter.lower() + ":")
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(self.mount, self.link)
        self.test = test
        test.addCleanup(self.close)

    def path(self, name):
        return os.path.join(self.mount, name)

    def fill(self, name="filler"):
        """Writes a file until the volume is full."""
        with open(self.path(name), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\xff" * 65536)
            except OSError:
                pass

    def fill_while_held(self, wait_file):
        """Fills the volume while the test plug-in holds the run (SX_PLUGIN_WAIT; wait_file is
        the Linux path of its SX_PLUGIN_WAIT_FILE), then lets the run go on."""
        self.test.assertTrue(wait_for(wait_file), "the run never reached its first file")
        self.fill()
        os.remove(wait_file)

    def entries(self):
        return sorted(os.path.relpath(os.path.join(d, n), self.mount)
                      for d, dirs, files in os.walk(self.mount) for n in dirs + files)

    def close(self):
        os.remove(self.link)
        subprocess.run(["umount", "-l", self.mount], check=False)
        os.rmdir(self.mount)


ORDINARY_USER = "sxtest"


class OrdinaryUserPrefix(unittest.TestCase):
    """An ordinary Linux user with a copy of the booted prefix of its own, outside the project's
    folders (which the user may not be able to enter)."""
    NAME = "access"

    def setUp(self):
        try:
            pwd.getpwnam(ORDINARY_USER)
        except KeyError:
            subprocess.run(["useradd", "-m", ORDINARY_USER], check=True)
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
        subprocess.run(["chown", "-R", ORDINARY_USER + ":" + ORDINARY_USER, self.base], check=True)
        os.chmod(self.windows, 0o555)

    def user_run(self, command):
        """Runs COMMAND as the ordinary user; its exit code and what it printed (through a file:
        a service that the call starts could keep a pipe open)."""
        with tempfile.TemporaryFile("w+", errors="replace") as out:
            result = subprocess.run(self.as_user(command), stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.DEVNULL, timeout=240)
            out.seek(0)
            return result.returncode, out.read()

    def as_user(self, command, *extra):
        """The command line that runs COMMAND as the ordinary user in the test's prefix."""
        return (["runuser", "-u", ORDINARY_USER, "--", "env", "-i", "PATH=/usr/bin:/bin", "HOME=/home/" + ORDINARY_USER,
                 "TMPDIR=" + self.base + "/tmp", "WINEPREFIX=" + self.prefix, "WINEDEBUG=-all", "WINEARCH=" + ("win64" if WIN64 else "win32"),
                 "WINEDLLOVERRIDES=mscoree,mshtml="] + list(extra) + ["timeout", "180"] + command)
