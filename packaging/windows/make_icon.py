#!/usr/bin/env python3
"""Draws the application's icon (orvane-gridloom-setup.ico) without any image library.

A rounded square in the application's primary colour with a woven 3 x 3 grid of nodes: the
picture of a node in a grid. Each size is drawn at 4 x 4 samples a pixel and stored as a PNG
image inside the ICO file (as Windows Vista and later read it). Run it again after changing it:

    python3 packaging/windows/make_icon.py packaging/windows/orvane-gridloom-setup.ico
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
BACKGROUND = (0x3F, 0x51, 0xB5)  # the Material indigo of the application's accent
THREADS = (0xFF, 0xFF, 0xFF)
NODES = (0xFF, 0xC1, 0x07)


def inside_rounded_square(x, y, radius):
    """Whether the point (in units of the icon's side, 0..1) lies in the rounded square."""
    margin = 0.04
    left, right = margin, 1 - margin
    if not (left <= x <= right and left <= y <= right):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, left + radius), right - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def colour_at(x, y):
    """The colour (r, g, b, a) of the icon at a point."""
    if not inside_rounded_square(x, y, 0.2):
        return (0, 0, 0, 0)
    positions = (0.27, 0.5, 0.73)
    for px in positions:
        for py in positions:
            if (x - px) ** 2 + (y - py) ** 2 <= 0.075 ** 2:
                return NODES + (255,)
    thread = 0.028
    for p in positions:
        if abs(y - p) <= thread and 0.2 <= x <= 0.8:
            return THREADS + (255,)
        if abs(x - p) <= thread and 0.2 <= y <= 0.8:
            return THREADS + (255,)
    return BACKGROUND + (255,)


def render(size):
    samples = 4
    rows = []
    for row in range(size):
        line = bytearray([0])  # filter: none
        for column in range(size):
            total = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (column + (sx + 0.5) / samples) / size
                    y = (row + (sy + 0.5) / samples) / size
                    r, g, b, a = colour_at(x, y)
                    total[0] += r * a
                    total[1] += g * a
                    total[2] += b * a
                    total[3] += a
            alpha = total[3] / (samples * samples)
            if total[3]:
                line += bytes(round(total[i] / total[3]) for i in range(3))
            else:
                line += b"\0\0\0"
            line.append(round(alpha))
        rows.append(bytes(line))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    images = [(size, render(size)) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        side = size if size < 256 else 0
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as out:
        out.write(directory + entries + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()
