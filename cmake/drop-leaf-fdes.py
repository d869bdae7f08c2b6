#!/usr/bin/env python3
"""Drops from a linked 32-bit Windows program the call-frame records (FDEs) of functions that no
throw can pass. The unwinder looks up a record only for a frame that a throw passes, and every
such frame stands at a call of something that may throw (the throw itself is one), so a function
that calls nothing, or only functions that cannot throw and the system, never needs its record;
the assembler writes one for every function all the same. The records
left are moved up in place (their PC-relative pointers and CIE offsets made good for the move),
the section keeps its addresses and loses its file bytes at the end, and the sections after it
move down in the file. A record is kept whenever its function's code cannot be read for certain;
the records before the place where the start-up code registers the table stay where they are.
Each record left loses what follows the last call of its function (no throw reads it). Keeps
the program as linked as PROGRAM.linked and prints the bytes saved.
  drop-leaf-fdes.py PROGRAM OBJDUMP"""
import bisect
import os
import re
import struct
import subprocess
import sys

program, objdump = sys.argv[1], sys.argv[2]
image = bytearray(open(program, "rb").read())
if os.path.exists(program + ".linked"):
    os.remove(program + ".linked")  # of an earlier link


def u16(at):
    return struct.unpack_from("<H", image, at)[0]


def u32(at):
    return struct.unpack_from("<I", image, at)[0]


pe = u32(0x3C)
if image[pe:pe + 4] != b"PE\0\0" or u16(pe + 24) != 0x10B:
    sys.exit("drop-leaf-fdes.py: %s is no 32-bit PE program" % program)
section_count, optional_size = u16(pe + 6), u16(pe + 20)
optional = pe + 24
image_base, file_alignment = u32(optional + 28), u32(optional + 36)
table = optional + optional_size
sections = []
for i in range(section_count):
    h = table + 40 * i
    sections.append({"header": h, "name": bytes(image[h:h + 8]).rstrip(b"\0"), "vsize": u32(h + 8),
                     "rva": u32(h + 12), "raw_size": u32(h + 16), "raw": u32(h + 20)})
eh = next((s for s in sections if s["name"] == b".eh_fram"), None)
if eh is None:
    print("drop-leaf-fdes.py: no .eh_frame section: nothing to do")
    sys.exit(0)
if u32(pe + 12) != 0 or u32(optional + 96 + 8 * 4) != 0:  # COFF symbols, the security directory
    sys.exit("drop-leaf-fdes.py: a program with COFF symbols or a signature is not rewritten")
data = bytes(image[eh["raw"]:eh["raw"] + min(eh["vsize"], eh["raw_size"])])
base = image_base + eh["rva"]


def uleb(at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


# The records in order: CIEs with what their FDEs' augmentation holds, FDEs with their function.
records, cies = [], {}
at = 0
while at + 4 <= len(data):
    length = struct.unpack_from("<I", data, at)[0]
    if length == 0:
        break
    if length == 0xFFFFFFFF:
        sys.exit("drop-leaf-fdes.py: 64-bit records are not of a 32-bit program")
    end = at + 4 + length
    cie_offset = struct.unpack_from("<I", data, at + 4)[0]
    if cie_offset == 0:
        o = at + 9
        aug_end = data.index(b"\0", o)
        aug = data[o:aug_end].decode()
        o = aug_end + 1
        _, o = uleb(o)  # code alignment
        _, o = uleb(o)  # data alignment (signed, its bytes alike)
        o += 1  # return address register
        encodings = {}
        if aug.startswith("z"):
            _, o = uleb(o)
            for ch in aug[1:]:
                if ch == "P":
                    encodings["P"] = (data[o], o + 1)
                    o += 5
                elif ch in "LR":
                    encodings[ch] = data[o]
                    o += 1
                else:
                    sys.exit("drop-leaf-fdes.py: unknown augmentation %r" % aug)
        if encodings.get("R", 0) != 0x1B or encodings.get("L", 0x1B) != 0x1B or \
                encodings.get("P", (0x9B, 0))[0] != 0x9B or aug not in ("zR", "zPLR", "zPR", "zLR"):
            sys.exit("drop-leaf-fdes.py: records of an encoding this script does not move: %r %r" % (aug, encodings))
        cies[at] = {"aug": aug, "personality": encodings.get("P", (None, None))[1]}
        records.append({"at": at, "end": end, "cie": True})
    else:
        cie = at + 4 - cie_offset
        if cie not in cies:
            sys.exit("drop-leaf-fdes.py: an FDE at %#x names no CIE before it" % at)
        pc = (struct.unpack_from("<i", data, at + 8)[0] + base + at + 8) & 0xFFFFFFFF
        size = struct.unpack_from("<I", data, at + 12)[0]
        lsda = None
        if "L" in cies[cie]["aug"]:
            _, o = uleb(at + 16)
            lsda = o
        records.append({"at": at, "end": end, "cie": False, "cie_at": cie, "pc": pc, "size": size, "lsda": lsda})
    at = end

# Where the start-up code registers the table: the addresses inside the section that relocated
# words of the image hold (the table starts after the first object's own records). What lies
# before the first of them is left where it is; a second one would be moved, so the file then
# stays as it is, as it does without relocations to tell.
def file_offset(rva):
    for s in sections:
        if s["rva"] <= rva < s["rva"] + s["raw_size"]:
            return s["raw"] + rva - s["rva"]
    return None


reloc_rva, reloc_size = u32(optional + 96 + 8 * 5), u32(optional + 96 + 8 * 5 + 4)
anchors = set()
block = file_offset(reloc_rva) if reloc_rva else None
end_of_relocs = block + reloc_size if block is not None else 0
while block is not None and block + 8 <= end_of_relocs:
    page, size = u32(block), u32(block + 4)
    if size < 8:
        break
    for k in range(block + 8, block + size, 2):
        kind, offset = u16(k) >> 12, u16(k) & 0xFFF
        if kind == 3 and (at := file_offset(page + offset)) is not None:
            target = u32(at) - base
            if 0 <= target < eh["vsize"]:
                anchors.add(target)
    block += size
if not anchors:
    print("drop-leaf-fdes.py: %s: no relocated pointer names the table: left as it is" % program)
    sys.exit(0)
table_start = min(anchors)
if len(anchors) > 1 or table_start not in [r["at"] for r in records]:
    print("drop-leaf-fdes.py: %s: the table is registered at %d places: left as it is" % (program, len(anchors)))
    sys.exit(0)

# The slots of the import address table: a call through one of them goes to the system, which
# no exception of ours passes (a frame of the system has no record that the unwinder could read).
import_slots = set()
import_rva = u32(optional + 96 + 8 * 1)
descriptor = file_offset(import_rva) if import_rva else None
while descriptor is not None and any(image[descriptor:descriptor + 20]):
    thunk_rva = u32(descriptor + 16)
    slot = file_offset(thunk_rva) if thunk_rva else None
    k = 0
    while slot is not None and u32(slot + 4 * k) != 0:
        import_slots.add(image_base + thunk_rva + 4 * k)
        k += 1
    descriptor += 20

# The functions' instructions: where each starts, what it is, and where a call or jump goes.
text = subprocess.run([objdump, "-d", "--no-show-raw-insn", program], capture_output=True, text=True,
                      check=True).stdout
starts, code = [], {}
line = re.compile(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$")
for row in text.splitlines():
    m = line.match(row)
    if m:
        address = int(m.group(1), 16)
        starts.append(address)
        code[address] = (m.group(2), m.group(3).split("<")[0].strip())
starts_set = set(starts)
functions = {r["pc"]: r["size"] for r in records if not r["cie"]}


def through_import(operand):
    """Whether OPERAND ("*0x4a1234") is a slot of the import address table."""
    m = re.fullmatch(r"\*0x([0-9a-f]+)", operand)
    return m is not None and int(m.group(1), 16) in import_slots


def callees(pc, size):
    """The functions that the code from PC to PC + SIZE calls or jumps to, or None when it may
    reach code that it cannot name (a call through a pointer, code that does not decode)."""
    if pc not in starts_set or (pc + size) not in starts_set:
        return None
    found = set()
    for a in starts[bisect.bisect_left(starts, pc):bisect.bisect_left(starts, pc + size)]:
        op, operand = code[a]
        if op in ("(bad)", "lcall", "ljmp"):
            return None
        if not (op.startswith("call") or op.startswith("j")):
            continue
        if operand.startswith("*"):
            # A jump through a table of the function's own cases stays inside it.
            if through_import(operand) or (op.startswith("jmp") and re.fullmatch(r"\*0x[0-9a-f]+\(,%e[a-z]{2},4\)",
                                                                                  operand)):
                continue
            return None
        target = int(operand, 16)
        if pc <= target < pc + size:
            continue
        if target in functions:
            found.add(target)
        elif target in code and code[target][0].startswith("jmp") and through_import(code[target][1]):
            continue  # the linker's stub of an import
        else:
            return None
    return found


# A function needs its record only while a throw may pass through it: when it calls a function
# that may throw, or code that cannot be named (the unwinder calls the personality routine
# through a pointer, so every throw is such a call at its root). The others are found by
# taking away, round by round, what may throw.
graph = {pc: callees(pc, size) for pc, size in functions.items()}
may_throw = {pc for pc, c in graph.items() if c is None}
changed = True
while changed:
    changed = False
    for pc, c in graph.items():
        if pc not in may_throw and c & may_throw:
            may_throw.add(pc)
            changed = True


def calls_nothing(pc, size):
    """True only when the function's code decodes whole and nothing that it calls may throw."""
    return pc not in may_throw


def last_return(pc, size):
    """The return address of the function's last call, or None when its code does not decode
    whole or it calls nothing."""
    if pc not in starts_set or (pc + size) not in starts_set:
        return None
    first, end = bisect.bisect_left(starts, pc), bisect.bisect_left(starts, pc + size)
    last = None
    for k in range(first, end):
        op = code[starts[k]][0]
        if op == "(bad)":
            return None
        if op.startswith("call") or op.startswith("lcall"):
            last = starts[k + 1]
    return last


# The operands of each call-frame instruction of a low opcode that only skips them: "u" an
# unsigned and "s" a signed LEB128 number, "b" a block of a length in LEB128, a digit so many bytes.
CFA_OPERANDS = {0x00: "", 0x05: "uu", 0x06: "u", 0x07: "u", 0x08: "u", 0x09: "uu", 0x0A: "", 0x0B: "",
                0x0C: "uu", 0x0D: "u", 0x0E: "u", 0x0F: "b", 0x10: "ub", 0x11: "us", 0x12: "us", 0x13: "s",
                0x14: "uu", 0x15: "us", 0x16: "ub", 0x2E: "u", 0x2F: "uu"}
ADVANCES = {0x02: 1, 0x03: 2, 0x04: 4}


def cut_after_last_call(record, pc, size):
    """The record without the instructions after the last call of its function. A throw reads a
    frame's record only up to the frame's return address (the unwinder stops at the first
    advance that reaches it), and every frame of the function stands at one of its calls: what
    follows the advance past the last call describes epilogues that no throw sees. The record
    stays whole when its function's code or an instruction cannot be read for certain."""
    last = last_return(pc, size)
    if last is None:
        return record
    # The instructions begin after the augmentation data, whose length comes first.
    length, o = uleb_in(record, 16)
    o += length
    loc = pc
    while o < len(record):
        op = record[o]
        start = o
        o += 1
        if op >> 6 == 1:  # advance by the low bits (the code alignment factor is 1)
            loc += op & 0x3F
        elif op >> 6 == 2:  # offset: a register's save slot
            _, o = uleb_in(record, o)
            continue
        elif op >> 6 == 3:  # restore
            continue
        elif op in ADVANCES:
            n = ADVANCES[op]
            loc += int.from_bytes(record[o:o + n], "little")
            o += n
        elif op in CFA_OPERANDS:
            for kind in CFA_OPERANDS[op]:
                if kind in "us":
                    _, o = uleb_in(record, o)
                else:
                    n, o = uleb_in(record, o)
                    o += n
            continue
        else:
            return record  # an instruction this script does not know, set_loc among them
        if loc >= last:
            kept = bytearray(record[:start])
            kept += b"\0" * (-len(kept) % 4)  # DW_CFA_nop up to the record's alignment
            struct.pack_into("<I", kept, 0, len(kept) - 4)
            return kept
    return record


def uleb_in(buffer, at):
    value = shift = 0
    while True:
        byte = buffer[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


out = bytearray()
moved = {}  # old offset of a CIE -> its new offset
dropped = cut = 0
for r in records:
    if not r["cie"] and r["at"] >= table_start and calls_nothing(r["pc"], r["size"]):
        dropped += r["end"] - r["at"]
        continue
    new = len(out)
    record = bytearray(data[r["at"]:r["end"]])
    shift = r["at"] - new  # how far the record moves towards the section's start
    if r["cie"]:
        moved[r["at"]] = new
        p = cies[r["at"]]["personality"]
        if p is not None:  # PC-relative: its target stays, its place moves
            struct.pack_into("<i", record, p - r["at"], struct.unpack_from("<i", data, p)[0] + shift)
    else:
        struct.pack_into("<I", record, 4, new + 4 - moved[r["cie_at"]])
        struct.pack_into("<i", record, 8, struct.unpack_from("<i", data, r["at"] + 8)[0] + shift)
        if r["lsda"] is not None and struct.unpack_from("<i", data, r["lsda"])[0] != 0:
            struct.pack_into("<i", record, r["lsda"] - r["at"], struct.unpack_from("<i", data, r["lsda"])[0] + shift)
        if r["at"] >= table_start:
            before = len(record)
            record = cut_after_last_call(record, r["pc"], r["size"])
            cut += before - len(record)
    out += record
out += b"\0\0\0\0"  # the table's end, as the last object of the link wrote it

# The records left, read back: each names the function it named before.
kept = [r for r in records if not r["cie"] and not (r["at"] >= table_start and calls_nothing(r["pc"], r["size"]))]
at, i = 0, 0
while struct.unpack_from("<I", out, at)[0] != 0:
    length = struct.unpack_from("<I", out, at)[0]
    if struct.unpack_from("<I", out, at + 4)[0] != 0:
        pc = (struct.unpack_from("<i", out, at + 8)[0] + base + at + 8) & 0xFFFFFFFF
        if pc != kept[i]["pc"]:
            sys.exit("drop-leaf-fdes.py: a moved record lost its function")
        i += 1
    at += 4 + length
if i != len(kept):
    sys.exit("drop-leaf-fdes.py: records were lost")

new_raw = (len(out) + file_alignment - 1) // file_alignment * file_alignment
saved = eh["raw_size"] - new_raw
if saved <= 0:
    print("drop-leaf-fdes.py: %d bytes of records dropped, %d cut, no file block saved" % (dropped, cut))
    sys.exit(0)
section = bytes(out) + b"\0" * (new_raw - len(out))
head, tail = bytes(image[:eh["raw"]]), bytes(image[eh["raw"] + eh["raw_size"]:])
image = bytearray(head + section + tail)
struct.pack_into("<I", image, eh["header"] + 16, new_raw)
for s in sections:
    if s["raw"] > eh["raw"] and s["raw_size"]:
        struct.pack_into("<I", image, s["header"] + 20, s["raw"] - saved)
struct.pack_into("<I", image, optional + 8, u32(optional + 8) - saved)  # SizeOfInitializedData
# The image checksum, as the linker computes it (0 stays 0: the file had none).
if u32(optional + 64):
    struct.pack_into("<I", image, optional + 64, 0)
    total = 0
    padded = bytes(image) + b"\0" * (len(image) % 2)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("<I", image, optional + 64, ((total & 0xFFFF) + (total >> 16) & 0xFFFF) + len(image))
# The program as linked, beside it: the test unwind_rows holds each record left to the one it was.
open(program + ".linked", "wb").write(open(program, "rb").read())
open(program, "wb").write(image)
with open(program + ".fde", "w") as f:  # for bench/stub-size.sh
    f.write("%d\n" % saved)
print("drop-leaf-fdes.py: %s: %d bytes of records of functions that no throw passes dropped, %d bytes of "
      "epilogues after the last call cut, %d bytes saved" % (program, dropped, cut, saved))
