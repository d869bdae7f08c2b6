#!/usr/bin/env python3
"""Writes the linker's default script for 32-bit Windows programs with the start-up's tables
(.CRT) and the TLS template (.tls) inside .data: in sections of their own they took a file
block of 512 bytes each for a few dozen bytes. Everything else stays as the linker has it.
  merge-crt-tls.py LD OUT"""
import re
import subprocess
import sys

ld, out = sys.argv[1], sys.argv[2]
text = subprocess.run([ld, "--verbose"], capture_output=True, text=True, check=True).stdout
script = text.split("=" * 50)[1].split("\n", 1)[1].rsplit("\n", 1)[0]


def take(name):
    """Removes the output section NAME and gives its contents."""
    global script
    found = re.search(r"\n  \.%s BLOCK\(__section_alignment__\) :\n  \{\n(.*?)\n  \}\n" % re.escape(name), script, re.S)
    if not found:
        sys.exit("merge-crt-tls.py: the linker's script has no .%s section of the known form" % name)
    script = script[:found.start()] + "\n" + script[found.end():]
    return found.group(1)


crt = take("CRT")
# The dynamic TLS initialisers, which the default script leaves to the orphan rule.
crt += "\n    KEEP (*(SORT(.CRT$XD*)))"
tls = take("tls")
data = re.search(r"\n  \.data BLOCK\(__section_alignment__\) :\n  \{\n.*?(?=\n  \}\n)", script, re.S)
if not data:
    sys.exit("merge-crt-tls.py: the linker's script has no .data section of the known form")
script = script[:data.end()] + "\n" + crt + "\n" + tls + script[data.end():]
with open(out, "w") as f:
    f.write(script + "\n")
