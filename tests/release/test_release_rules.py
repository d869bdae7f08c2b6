"""The checks of the release programs' rules fail when a rule is broken: the import rule's
check on a program that imports a code-page function of text directly (CreateFileA) and
delay-loaded (MessageBoxA), while it passes the allowed ones of the same program."""
import os
import subprocess
import sys
import unittest

ROOT = os.environ["SX_ROOT"]
PLANTED = os.environ["SX_ANSI_IMPORT_PLANTED"]


class ImportRule(unittest.TestCase):
    def test_planted_code_page_imports_fail_the_check_by_name(self):
        run = subprocess.run(["bash", os.path.join(ROOT, "bench", "imports.sh"), PLANTED], capture_output=True,
                             text=True, timeout=120)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        program = os.path.basename(PLANTED)
        for name, dll in (("CreateFileA", "KERNEL32.dll"), ("MessageBoxA", "user32.dll")):
            with self.subTest(name=name):
                self.assertIn(f"  {name} ({dll}): NOT ALLOWED", run.stdout)
                self.assertIn(f"imports: {program} imports {name} from {dll}:", run.stderr)
        # The start-up's own -A import is allowed, and not reported as a fault.
        self.assertIn("  GetStartupInfoA (KERNEL32.dll): the C runtime's start-up", run.stdout)
        self.assertNotIn("GetStartupInfoA from", run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
