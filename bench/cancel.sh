#!/usr/bin/env bash
# How soon Cancel, pressed in the progress window while one large file is written, stops the
# setup: the press (the tests' window driver sends BM_CLICK, which returns once the setup's window
# has taken it), beside the driver's own cost (a call that only reads the same window, just
# before); then the half-written file gone from the disk, and the final notice. Under Wine, in a
# virtual desktop of its own; SX_BENCH_RUNS runs (default 3). Prints figures only.
#   bench/cancel.sh [FILE_MIB]   (default 1024)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export SX_BENCH_MIB=${1:-1024} SX_BENCH_RUNS=${SX_BENCH_RUNS:-3}
export SX_E2E_DIR="$root/build/bench-cancel"
for f in "$root/build/host/sxpack" "$root/build/win32/sxstub.exe" "$root/build/win32/tests/gui_driver.exe"; do
  [ -e "$f" ] || { echo "cancel-bench: $f is missing: build both presets first" >&2; exit 1; }
done
"$root/scripts/wine-env.sh" start
eval "$("$root/scripts/wine-env.sh" env)"
exec python3 - "$root" <<'PY'
import glob, os, shutil, sys, time, unittest
sys.path.insert(0, os.path.join(sys.argv[1], "tests", "e2e"))
from gui import Setup, TGuiMachine
from harness import IDCANCEL, IDOK, Package, win_path

mib, runs = int(os.environ["SX_BENCH_MIB"]), int(os.environ["SX_BENCH_RUNS"])


class Bench(unittest.TestCase):
    def runTest(self):
        pass


bench = Bench()
bench.machine = TGuiMachine("bench-cancel")
try:
    pkg = Package(bench, "cancel")
    # Enciphered, so that deciphering sets the pace (about 2.4 s a GiB): the press, which takes
    # the driver up to a second, lands inside the file.
    block = os.urandom(1 << 16) * 16
    with open(os.path.join(pkg.dir, "big.bin"), "wb") as f:
        for i in range(mib):
            f.write(block[i % 7:] + block[:i % 7])
    with open(os.path.join(pkg.dir, "password.txt"), "w") as f:
        f.write("bench pass\r\n")
    exe = pkg.build("[package]\nsetup_name = \"Cancel Bench\"\npassword = \"bench pass\"\n[[folders]]\n"
                    "path = 'C:\\sxbench\\cancel'\n[[files]]\nsource = \"big.bin\"\nfolder = 0\n[messages]\n\"3\" = \"\"\n")
    args = ["/PASSWORDFILE=" + win_path(os.path.join(pkg.dir, "password.txt"))]
    folder = bench.machine.c("C:\\sxbench\\cancel")
    partial = lambda: glob.glob(folder + "/*.tmp") + glob.glob(folder + "/big.bin")
    print(f"Cancel during one file of {mib} MiB, under Wine ({runs} runs):")
    for _ in range(runs):
        shutil.rmtree(folder, ignore_errors=True)
        setup = Setup(bench, exe, args=args, name="cancel")
        setup.drive("wait", "Cancel Bench", 30000)
        end = time.time() + 60
        while not partial() and time.time() < end:
            time.sleep(0.002)
        # The driver's own cost (its start, finding the window, one message to it), taken off below.
        started = time.time()
        setup.drive("wait", "Cancel Bench", 30000)
        driver = time.time() - started
        pressed = time.time()
        setup.click("Cancel Bench", IDCANCEL)
        taken = time.time()
        at = sum(os.path.getsize(p) for p in partial()) / (mib << 20)
        end = time.time() + 60
        while partial() and time.time() < end:
            time.sleep(0.002)
        gone = time.time()
        # Found by the driver, whose own start is in the figure.
        setup.drive("wait", "Information", 30000)
        notice = time.time()
        setup.click("Information", IDOK)
        code = setup.proc.wait(timeout=60)
        bench.doCleanups()
        print(f"  the click returned {taken - pressed:.2f} s after it started (the driver's call that only reads the "
              f"same window: {driver:.2f} s), at {at:.0%} of the file; the half-written file gone {gone - taken:.2f} s "
              f"later; the final notice found {notice - taken:.2f} s later (the driver's start included); exit {code}")
finally:
    bench.machine.close()
PY
