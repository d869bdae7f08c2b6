#!/usr/bin/env python3
"""Draws the setup's two icons and writes them as .ico files: 16, 32, 48 and 64 pixels (100 % to
200 %) as PNG images with alpha, which the system reads from an icon at every size since Vista
(the programs need Vista or later) and which take half the bytes of 16-colour bitmaps at 16 and
32 pixels. The main icon, which is also the program's icon, has a 256-pixel PNG for the shell's
large views.
  make-icons.py OUT_DIR   -> OUT_DIR/mainicon.ico, OUT_DIR/pswicon.ico"""
import math
import os
import struct
import sys
import zlib

SAMPLES = 4  # supersampling per axis, for smooth edges


def inside_rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_polygon(x, y, points):
    hit = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def main_icon(x, y):
    """A package box with an arrow into it; coordinates in 0..1."""
    if inside_polygon(x, y, [(0.5, 0.62), (0.27, 0.36), (0.41, 0.36), (0.41, 0.04), (0.59, 0.04), (0.59, 0.36),
                             (0.73, 0.36)]):
        return (40, 160, 60, 255)
    if inside_rounded_rect(x, y, 0.08, 0.44, 0.92, 0.96, 0.06):
        if 0.44 <= y <= 0.56:
            return (150, 100, 45, 255)  # lid
        if 0.45 <= x <= 0.55:
            return (235, 210, 150, 255)  # tape
        return (200, 145, 75, 255)
    return None


def password_icon(x, y):
    """A padlock."""
    ring = math.hypot(x - 0.5, y - 0.38)
    if 0.18 <= ring <= 0.28 and y <= 0.5:
        return (120, 120, 130, 255)
    if inside_rounded_rect(x, y, 0.14, 0.46, 0.86, 0.96, 0.08):
        if math.hypot(x - 0.5, y - 0.64) <= 0.07 or (0.46 <= x <= 0.54 and 0.64 <= y <= 0.82):
            return (60, 45, 10, 255)  # keyhole
        return (225, 180, 40, 255)
    return None


def render(shape, size):
    # Edges of a large image are smooth with fewer samples; this keeps the build quick.
    samples = SAMPLES if size <= 64 else 2
    pixels = []
    for row in range(size):
        line = []
        for col in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = shape((col + (sx + 0.5) / samples) / size, (row + (sy + 0.5) / samples) / size)
                    if c:
                        for k in range(3):
                            acc[k] += c[k]
                        acc[3] += 255
            n = samples * samples
            covered = acc[3] // 255
            if covered:
                line.append((acc[0] // covered, acc[1] // covered, acc[2] // covered, acc[3] // n))
            else:
                line.append((0, 0, 0, 0))
        pixels.append(line)
    return pixels


def png(pixels):
    size = len(pixels)
    raw = b"".join(b"\0" + bytes(v for p in line for v in p) for line in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


SIZES = (32, 16, 48, 64)


def write_icon(path, shape, large=()):
    sizes = SIZES + tuple(large)
    images = [png(render(shape, size)) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    write_icon(os.path.join(out_dir, "mainicon.ico"), main_icon, large=(256,))
    write_icon(os.path.join(out_dir, "pswicon.ico"), password_icon)
