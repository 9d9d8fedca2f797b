#!/usr/bin/env python3
"""Draws the dashboard's small images: the 32x32 favicon and the mascot's sprite sheets.

Only the standard library is used. Run from the repository root; the PNG files are written to
src/server/assets/ and committed, so a build never needs Python.
"""
import math
import os
import struct
import zlib

ASSETS = os.path.join(os.path.dirname(__file__), "..", "src", "server", "assets")

FRAME_W, FRAME_H = 56, 44
# Sheet name and frame count, as the mascot manifest lists them.
SHEETS = [
    ("idle", 12), ("listen", 2), ("knead", 3), ("flick", 3), ("tilt", 3),
    ("sleep", 20), ("walk", 10), ("pounce", 13), ("hatchling", 14), ("pet", 6),
]

AMBER = (245, 158, 11, 255)
DARK = (17, 24, 39, 255)
CREAM = (254, 243, 199, 255)
CLEAR = (0, 0, 0, 0)


def png(width, height, pixels):
    """Encodes rows of RGBA tuples as an 8-bit RGBA PNG."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def favicon():
    size = 32
    img = [[CLEAR] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            # A rounded square.
            dx = max(0, abs(x - 15.5) - 11)
            dy = max(0, abs(y - 15.5) - 11)
            if dx * dx + dy * dy <= 16:
                img[y][x] = AMBER
    # A "T": the bar and the stem.
    for y in range(8, 12):
        for x in range(8, 24):
            img[y][x] = DARK
    for y in range(12, 25):
        for x in range(14, 18):
            img[y][x] = DARK
    return png(size, size, img)


def frame(img, ox, name, index, count):
    """Draws one frame: a round creature whose pose shifts a little with the frame index."""
    phase = index / max(1, count)
    bob = round(2 * math.sin(phase * 2 * math.pi))
    shift = round(3 * math.sin(phase * 2 * math.pi)) if name in ("walk", "pounce") else 0
    cx, cy = ox + 28 + shift, 26 + bob
    if name == "hatchling":
        cy += 2
    for y in range(FRAME_H):
        for x in range(ox, ox + FRAME_W):
            ex = (x - cx) / 15.0
            ey = (y - cy) / 12.0
            if ex * ex + ey * ey <= 1.0:
                img[y][x] = AMBER
            # Two ears.
            for ear in (-8, 8):
                if abs(x - (cx + ear)) + (cy - 10 - y) * 0.8 <= 3 and y < cy - 8 and y >= cy - 16:
                    img[y][x] = AMBER
    sleeping = name == "sleep"
    blink = (index % 5 == 4) or sleeping
    for eye in (-5, 5):
        ex = cx + eye + (1 if name == "tilt" and index else 0)
        if blink:
            for x in range(ex - 2, ex + 2):
                img[cy - 2][x] = DARK
        else:
            for y in range(cy - 4, cy):
                for x in range(ex - 1, ex + 1):
                    img[y][x] = DARK
    # A small mouth, cream cheeks.
    for x in range(cx - 2, cx + 2):
        img[cy + 4][x] = DARK
    for cheek in (-9, 8):
        img[cy + 2][cx + cheek] = CREAM


def sheet(name, count):
    width = FRAME_W * count
    img = [[CLEAR] * width for _ in range(FRAME_H)]
    for i in range(count):
        frame(img, i * FRAME_W, name, i, count)
    return png(width, FRAME_H, img)


def main():
    with open(os.path.join(ASSETS, "favicon.png"), "wb") as f:
        f.write(favicon())
    os.makedirs(os.path.join(ASSETS, "mascot"), exist_ok=True)
    for name, count in SHEETS:
        with open(os.path.join(ASSETS, "mascot", name + ".png"), "wb") as f:
            f.write(sheet(name, count))


if __name__ == "__main__":
    main()
