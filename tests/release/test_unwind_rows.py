"""The call-frame records that cmake/drop-leaf-fdes.py leaves in a release program tell the
unwinder what they told it in the program as linked, at every place where a throw can find a
frame of their function: the return address of each of its calls. The records' programs are run
as the unwinder runs them (up to the first advance that reaches the return address); a record
changed at a call is reported by its function and call, which a planted change shows."""
import bisect
import os
import re
import struct
import subprocess
import sys
import unittest

BUILD = os.environ["SX_BUILD"]
OBJDUMP = os.environ["SX_OBJDUMP"]
PROGRAMS = ("sxstub.exe", "sxstub_lzma.exe", "sxuninst.exe")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def eh_frame(image):
    """The bytes of the table (as the file holds them) and the address of its first byte."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count, optional_size = struct.unpack_from("<HH", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    base = struct.unpack_from("<I", image, optional + 28)[0]
    for i in range(count):
        h = optional + optional_size + 40 * i
        if image[h:h + 8].rstrip(b"\0") == b".eh_fram":
            vsize, rva, raw_size, raw = struct.unpack_from("<IIII", image, h + 8)
            return image[raw:raw + min(vsize, raw_size)], base + rva
    raise AssertionError("no .eh_frame section")


def leb(data, at, signed=False):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            if signed and byte & 0x40:
                value -= 1 << shift
            return value, at


def records(image):
    """Each FDE's function: (its table, where its CIE's instructions lie, where its own lie, its
    size), by the function's address."""
    data, base = eh_frame(image)
    at, cies, found = 0, {}, {}
    while at + 4 <= len(data):
        length = struct.unpack_from("<I", data, at)[0]
        if length == 0:
            break
        end = at + 4 + length
        cie = struct.unpack_from("<I", data, at + 4)[0]
        if cie == 0:
            o = data.index(b"\0", at + 9) + 1
            _, o = leb(data, o)
            _, o = leb(data, o, True)
            o += 1
            augmentation, o = leb(data, o)
            cies[at] = (o + augmentation, end)
        else:
            pc = (struct.unpack_from("<i", data, at + 8)[0] + base + at + 8) & 0xFFFFFFFF
            size = struct.unpack_from("<I", data, at + 12)[0]
            augmentation, o = leb(data, at + 16)
            found[pc] = (data, cies[at + 4 - cie], (o + augmentation, end), size)
        at = end
    return found


def run(data, span, loc, until, row, initial):
    """Runs the instructions in SPAN on ROW as the unwinder does for a frame at address UNTIL."""
    at, end = span
    saved = []
    while at < end:
        op = data[at]
        at += 1
        high, low = op >> 6, op & 0x3F
        if high == 1 or op in (0x02, 0x03, 0x04):
            if high == 1:
                loc += low
            else:
                n = {0x02: 1, 0x03: 2, 0x04: 4}[op]
                loc += int.from_bytes(data[at:at + n], "little")
                at += n
            if loc >= until:
                return
        elif high == 2:
            offset, at = leb(data, at)
            row[low] = ("offset", offset)
        elif high == 3:
            row[low] = initial.get(low)
        elif op == 0x00:
            pass
        elif op in (0x05, 0x09, 0x14):  # offset_extended, register, val_offset
            register, at = leb(data, at)
            value, at = leb(data, at)
            row[register] = (op, value)
        elif op in (0x11, 0x15):  # offset_extended_sf, val_offset_sf
            register, at = leb(data, at)
            value, at = leb(data, at, True)
            row[register] = (op, value)
        elif op in (0x06, 0x07, 0x08):  # restore_extended, undefined, same_value
            register, at = leb(data, at)
            row[register] = initial.get(register) if op == 0x06 else (op,)
        elif op in (0x10, 0x16):  # expression, val_expression
            register, at = leb(data, at)
            n, at = leb(data, at)
            row[register] = (op, bytes(data[at:at + n]))
            at += n
        elif op in (0x0C, 0x12):  # def_cfa, def_cfa_sf
            register, at = leb(data, at)
            offset, at = leb(data, at, op == 0x12)
            row["cfa"] = (register, offset)
        elif op == 0x0D:
            register, at = leb(data, at)
            row["cfa"] = (register, row["cfa"][1])
        elif op in (0x0E, 0x13):  # def_cfa_offset, def_cfa_offset_sf
            offset, at = leb(data, at, op == 0x13)
            row["cfa"] = (row["cfa"][0], offset)
        elif op == 0x0F:
            n, at = leb(data, at)
            row["cfa"] = ("expression", bytes(data[at:at + n]))
            at += n
        elif op == 0x0A:
            saved.append(dict(row))
        elif op == 0x0B:
            row.clear()
            row.update(saved.pop())
        elif op == 0x2E:
            row["args"], at = leb(data, at)
        else:
            raise AssertionError("a call-frame instruction %#x that this test does not know" % op)


def row_at(record, pc, address):
    data, cie, own, _ = record
    row = {}
    run(data, cie, pc, 1 << 40, row, {})
    initial = dict(row)
    run(data, own, pc, address, row, initial)
    return row


def return_addresses(program):
    text = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", program], capture_output=True, text=True,
                          check=True).stdout
    rows = [m for m in (re.match(r"^\s+([0-9a-f]+):\s+(\S+)", line) for line in text.splitlines()) if m]
    return sorted(int(rows[i + 1].group(1), 16) for i in range(len(rows) - 1) if rows[i].group(2).startswith("call"))


def differences(linked, program, calls):
    """Each (function, return address) where a record of PROGRAM tells another row than it did in
    LINKED, and the number of return addresses compared."""
    before, after = records(linked), records(program)
    found, compared = [], 0
    for pc, record in after.items():
        if pc not in before:
            found.append((pc, None))
            continue
        size = record[3]
        for address in calls[bisect.bisect_right(calls, pc):bisect.bisect_right(calls, pc + size)]:
            compared += 1
            if row_at(before[pc], pc, address) != row_at(record, pc, address):
                found.append((pc, address))
    return found, compared


class UnwindRows(unittest.TestCase):
    def test_every_record_left_tells_at_each_call_what_it_told_as_linked(self):
        for name in PROGRAMS:
            with self.subTest(name):
                program = os.path.join(BUILD, name)
                linked = read(program + ".linked")
                image = read(program)
                found, compared = differences(linked, image, return_addresses(program + ".linked"))
                self.assertFalse(found, "%d calls of changed records, the first (function, return address): %s" %
                                 (len(found), [(hex(f), a and hex(a)) for f, a in found[:5]]))
                # The comparison reached the program's calls, and the script made the table smaller.
                self.assertGreater(compared, 1000)
                self.assertLess(len(eh_frame(image)[0]), len(eh_frame(linked)[0]))

    def test_a_record_changed_at_a_call_is_reported_there(self):
        program = os.path.join(BUILD, PROGRAMS[0])
        linked = read(program + ".linked")
        image = bytearray(read(program))
        calls = return_addresses(program + ".linked")
        # The first DW_CFA_def_cfa_offset of a record whose function calls after it: its offset
        # changed by 4, as an argument pushed and not told would change it.
        data, base = eh_frame(bytes(image))
        raw = bytes(image).index(data)
        for pc, (_, _, (start, end), size) in sorted(records(bytes(image)).items()):
            planted = None
            at, loc = start, pc
            while at < end and planted is None:
                op = data[at]
                if op >> 6 == 1:
                    loc += op & 0x3F
                    at += 1
                elif op == 0x0E and data[at + 1] < 0x78 and any(pc < a and loc < a <= pc + size for a in calls):
                    planted = at + 1
                else:
                    break  # past the prologue: look at the next record
            if planted is not None:
                break
        self.assertIsNotNone(planted, "no record to plant a change in")
        image[raw + planted] += 4
        found, _ = differences(linked, bytes(image), calls)
        self.assertTrue(found)
        self.assertTrue(all(function == pc for function, _ in found), found[:5])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
