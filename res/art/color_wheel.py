#!/usr/bin/env python3
"""Draws res/light/color_wheel.png, the lights page's hue ring (560 x 560, transparent outside).

The hue at a point is its angle from the +x axis, counter-clockwise with y up, as the page reads a
touch: touching the unturned ring at angle a sends hue a. Standard library only, so it runs
anywhere: python3 res/art/color_wheel.py [output]
"""
import colorsys
import math
import struct
import sys
import zlib

SIZE = 560
OUTER = 278.0   # ring radius, outside edge (the page takes touches within 308 units)
INNER = 176.0   # inside edge: the centre stays dark for the page's hint text
SAMPLES = 4     # per axis, for smooth edges


def pixel(x, y):
    cov = 0
    hue_x = hue_y = 0.0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px = x + (sx + 0.5) / SAMPLES - SIZE / 2
            py = SIZE / 2 - (y + (sy + 0.5) / SAMPLES)
            r = math.hypot(px, py)
            if INNER <= r <= OUTER:
                cov += 1
                hue_x += px / r
                hue_y += py / r
    if cov == 0:
        return (0, 0, 0, 0)
    hue = (math.degrees(math.atan2(hue_y, hue_x)) % 360.0) / 360.0
    r, g, b = colorsys.hsv_to_rgb(hue, 1.0, 1.0)
    a = cov / (SAMPLES * SAMPLES)
    return (round(r * 255), round(g * 255), round(b * 255), round(a * 255))


def png(width, height, rows):
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "res/light/color_wheel.png"
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
