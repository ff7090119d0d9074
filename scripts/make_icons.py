#!/usr/bin/env python3
"""Draws the application icon at every size the bundle lists and writes the
PNG, ICO and ICNS files into icons/. Standard library only; run it again after
changing the drawing and commit the files."""
import math
import os
import struct
import zlib

BG_TOP = (70, 50, 36)
BG_BOTTOM = (28, 20, 15)
AMBER = (232, 168, 72)
DARK = (24, 17, 13)


def coverage(size, x, y):
    """Colour of the point (x, y) in [0, 1]^2, or None outside the icon."""
    # Rounded square.
    r = 0.2
    m = 0.04
    cx = min(max(x, m + r), 1 - m - r)
    cy = min(max(y, m + r), 1 - m - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r or not (m <= x <= 1 - m and m <= y <= 1 - m):
        return None
    t = (y - m) / (1 - 2 * m)
    bg = tuple(int(BG_TOP[i] * (1 - t) + BG_BOTTOM[i] * t) for i in range(3))
    # The burrow's mouth: an arch standing on the ground line.
    ax, ay, ar, ground = 0.5, 0.5, 0.27, 0.8
    in_arch = (abs(x - ax) <= ar and ay <= y <= ground) or ((x - ax) ** 2 + (y - ay) ** 2 <= ar * ar and y < ay)
    if not in_arch:
        return bg
    # A keyhole inside it.
    kx, ky, kr = 0.5, 0.5, 0.085
    if (x - kx) ** 2 + (y - ky) ** 2 <= kr * kr:
        return DARK
    if ky <= y <= 0.71:
        half = 0.035 + (y - ky) * 0.18
        if abs(x - kx) <= half:
            return DARK
    return AMBER


def render(size, ss=4):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = coverage(size, (px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 255
            n = ss * ss
            a = acc[3] // n
            if a:
                k = 255 * n / acc[3]
                row += bytes((min(255, round(acc[0] / n * k)), min(255, round(acc[1] / n * k)),
                              min(255, round(acc[2] / n * k)), a))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(size):
    rows = render(size)
    raw = b"".join(b"\0" + r for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        d = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", d, d, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "icons")
    sizes = {n: png(n) for n in (16, 32, 48, 64, 128, 256)}
    files = {
        "32x32.png": sizes[32],
        "128x128.png": sizes[128],
        "128x128@2x.png": sizes[256],
        "icon.ico": ico([(16, sizes[16]), (32, sizes[32]), (48, sizes[48]), (256, sizes[256])]),
        "icon.icns": icns([(b"icp4", sizes[16]), (b"icp5", sizes[32]), (b"ic12", sizes[64]), (b"ic07", sizes[128]),
                           (b"ic13", sizes[256]), (b"ic08", sizes[256])]),
    }
    for name, data in files.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
