#!/usr/bin/env python3
"""scripts/check-layers.py: the tree follows the layering rule of docs/architecture.md, and the
check names each include that breaks it in a small planted tree."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.environ.get("SX_ROOT", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
SCRIPT = os.path.join(ROOT, "scripts", "check-layers.py")

DOC = """# Architecture

## Folders and layers

Rows, the top first:

```
app/      tool/        the programs
base/     net/         beside each other
core/
```

| folder | holds |
"""


def check(root):
    proc = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
    return proc.returncode, proc.stdout + proc.stderr


class CheckLayers(unittest.TestCase):
    def test_this_tree_follows_its_rule(self):
        code, out = check(ROOT)
        self.assertEqual(code, 0, out)
        self.assertIn("every include follows the rule", out)

    def planted(self, files, doc=DOC):
        root = tempfile.mkdtemp(prefix="sx-layers-")
        self.addCleanup(subprocess.run, ["rm", "-rf", root])
        os.makedirs(os.path.join(root, "docs"))
        with open(os.path.join(root, "docs", "architecture.md"), "w") as f:
            f.write(doc)
        for folder in ("app", "tool", "base", "net", "core", "tests"):
            os.makedirs(os.path.join(root, folder))
        for path, text in files.items():
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        return root

    def test_each_include_that_breaks_the_rule_is_named(self):
        # A file, its text, and what the check must say of it (nothing: the include is allowed).
        cases = [
            ("app/main.cpp", '#include "base/a.h"\n#include "core/b.h"\n#include "app/own.h"\n', None),
            ("base/a.cpp", '#include <gtest/gtest.h>\n#include <windows.h>\n#include "core/c.h"\n', None),
            ("base/up.cpp", '#include "core/c.h"\n#include "app/main.h"\n',
             'base/up.cpp:2: includes "app/main.h": app/ is not below base/'),
            ("base/side.h", '#pragma once\n  #  include "net/n.h"\n',
             'base/side.h:2: includes "net/n.h": net/ is not below base/'),
            ("core/c.cpp", '#include "tests/support/x.h"\n',
             'core/c.cpp:1: includes "tests/support/x.h": tests/ is in no row of the layer diagram'),
            ("tool/t.c", '#include <core/c.h>\n#include <tool/t.h>\n', None),
        ]
        code, out = check(self.planted({path: text for path, text, _ in cases}))
        self.assertEqual(code, 1, out)
        for path, _, said in cases:
            with self.subTest(path):
                if said:
                    self.assertIn(said, out)
                else:
                    self.assertNotIn(path, out)
        self.assertIn("3 include(s) break the layering rule", out)

    def test_a_rule_that_cannot_be_read_fails(self):
        for doc in ("# Architecture\n", DOC.replace("```", "")):
            with self.subTest(doc[:30]):
                code, out = check(self.planted({}, doc))
                self.assertEqual(code, 2, out)
                self.assertIn("check-layers:", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
