#!/usr/bin/env python3
"""Draws the rail's mount source pictures (assets/*_icon.png): a white cloud on a
rounded tile in one colour per service. Our own simple pictures, not the services' marks.

    python3 scripts/make-mount-icons.py assets
"""
import struct
import sys
import zlib

SIZE = 64
TILES = {
    "baidu_icon.png": (0x2F, 0x6B, 0xE8),
    "onedrive_icon.png": (0x1E, 0x88, 0xD8),
    "dropbox_icon.png": (0x3D, 0x5A, 0xF0),
    "cloudreve_icon.png": (0x54, 0x6E, 0x7A),
}
# The cloud: circles (centre x, centre y, radius) over a flat base.
CLOUD = [(24, 36, 10), (34, 29, 13), (45, 37, 9)]
BASE = (14, 36, 54, 46)


def inside_tile(x, y):
    r = 12
    cx = min(max(x, r), SIZE - 1 - r)
    cy = min(max(y, r), SIZE - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_cloud(x, y):
    if BASE[0] <= x <= BASE[2] and BASE[1] <= y <= BASE[3]:
        return True
    return any((x - cx) ** 2 + (y - cy) ** 2 <= r * r for cx, cy, r in CLOUD)


def png(colour):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            if not inside_tile(x, y):
                rows += bytes((0, 0, 0, 0))
            elif inside_cloud(x, y):
                rows += bytes((255, 255, 255, 255))
            else:
                rows += bytes(colour + (255,))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "assets"
    for name, colour in TILES.items():
        with open(f"{folder}/{name}", "wb") as out:
            out.write(png(colour))


if __name__ == "__main__":
    main()
