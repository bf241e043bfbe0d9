#!/usr/bin/env python3
"""Draws the spin boxes' up and down arrows (spin_{up,down}_{dark,light}.png) into this folder.

Each is an 18x10 RGBA triangle, shown at 9x5 logical pixels (sharp at a scale of 2), its edges
smoothed by 8x8 supersampling. Standard library only; run it again after changing a colour:
    python3 src/hmi/app/images/draw_spin_arrows.py
"""
import os
import struct
import zlib

WIDTH, HEIGHT, SAMPLES = 18, 10, 8
COLOURS = {"dark": (0x1E, 0x2D, 0x4A), "light": (0xC8, 0xD8, 0xF0)}


def coverage(x, y, up):
    """The share of pixel (x, y) inside the triangle whose base is the bottom edge (up) or the top."""
    inside = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px = x + (sx + 0.5) / SAMPLES
            py = y + (sy + 0.5) / SAMPLES
            depth = py if up else HEIGHT - py  # distance from the apex's edge
            half = depth / HEIGHT * WIDTH / 2
            if abs(px - WIDTH / 2) <= half:
                inside += 1
    return inside / (SAMPLES * SAMPLES)


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for shade, (r, g, b) in COLOURS.items():
        for direction in ("up", "down"):
            rows = []
            for y in range(HEIGHT):
                row = []
                for x in range(WIDTH):
                    row += [r, g, b, round(255 * coverage(x, y, direction == "up"))]
                rows.append(row)
            with open(os.path.join(here, f"spin_{direction}_{shade}.png"), "wb") as f:
                f.write(png(rows))


if __name__ == "__main__":
    main()
