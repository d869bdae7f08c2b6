#!/usr/bin/env python3
"""Checks the layering rule of docs/architecture.md: a folder includes only from the folders on
the rows below its own in the section "Folders and layers" (its first fenced block, one row a
line, the top row first). Every include that breaks the rule is named with its file and line;
exit code 1 when there is one, 2 when the rule cannot be read.
  scripts/check-layers.py [--root DIR]"""
import argparse
import os
import re
import sys

SOURCES = (".cpp", ".h", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"](([A-Za-z0-9_]+)/[^">]*)[">])')


def read_rows(doc):
    """The rows of the layer diagram, top first, each a list of folder names."""
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## Folders and layers\n", 1)
    if len(section) != 2:
        raise ValueError("%s has no section \"Folders and layers\"" % doc)
    block = re.search(r"^```\n(.*?)^```", section[1], re.M | re.S)
    if not block:
        raise ValueError("the section \"Folders and layers\" of %s has no layer diagram" % doc)
    rows = [re.findall(r"([a-z_]+)/", line) for line in block.group(1).splitlines()]
    rows = [row for row in rows if row]
    if not rows:
        raise ValueError("the layer diagram of %s names no folder" % doc)
    return rows


def violations(root, rows):
    level = {folder: len(rows) - i for i, row in enumerate(rows) for folder in row}
    found = []
    for folder in sorted(level):
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            found.append("%s/: in the layer diagram but not in the tree" % folder)
            continue
        for directory, _, names in sorted(os.walk(base)):
            for name in sorted(names):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        used = match.group(3)
                        if used == folder or used not in level and not os.path.isdir(os.path.join(root, used)):
                            continue  # its own folder, or a library's header (<gtest/...>, <openssl/...>)
                        if used not in level:
                            why = "%s/ is in no row of the layer diagram" % used
                        elif level[used] >= level[folder]:
                            why = "%s/ is not below %s/" % (used, folder)
                        else:
                            continue
                        found.append("%s:%d: includes %s: %s" % (os.path.relpath(path, root), number,
                                                                 match.group(1), why))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    root = os.path.abspath(parser.parse_args().root)
    try:
        rows = read_rows(os.path.join(root, "docs", "architecture.md"))
    except (OSError, ValueError) as error:
        print("check-layers: %s" % error, file=sys.stderr)
        return 2
    found = violations(root, rows)
    for line in found:
        print(line)
    if found:
        print("check-layers: %d include(s) break the layering rule of docs/architecture.md" % len(found),
              file=sys.stderr)
        return 1
    print("check-layers: %d folders in %d rows, every include follows the rule" %
          (sum(len(r) for r in rows), len(rows)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
