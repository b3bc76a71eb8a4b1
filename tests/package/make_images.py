#!/usr/bin/python3
"""Writes two test images into a folder, both with room for the optimiser to make them smaller:
sample.ppm, a photo-like picture (smooth shading, fine grain) to be encoded as a JPEG, and
sample.png, an 8-bit RGB picture of a few hundred tightly clustered colours, which a palette
holds within the PSNR target."""
import math
import random
import struct
import sys
import zlib


def pixels(width, height, seed, posterise=False):
    rng = random.Random(seed)
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            u, v = x / width, y / height
            r = 128 + 90 * math.sin(3.1 * u + 1.3 * v) + 20 * math.sin(17 * u * v)
            g = 120 + 80 * math.cos(2.3 * v - 0.7 * u) + 15 * math.sin(11 * v)
            b = 110 + 70 * math.sin(4.7 * (u - v)) + 25 * math.cos(9 * u)
            for c in (r, g, b):
                if posterise:
                    level = min(5, max(0, int(c + rng.uniform(-20, 20))) // 43)
                    row.append(level * 50 + rng.randint(0, 2))
                else:
                    row.append(max(0, min(255, int(c + rng.gauss(0, 4)))))
        rows.append(bytes(row))
    return rows


def write_ppm(path, width, height, rows):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for row in rows:
            f.write(row)


def write_png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    folder = sys.argv[1]
    write_ppm(folder + "/sample.ppm", 640, 480, pixels(640, 480, 1))
    write_png(folder + "/sample.png", 320, 240, pixels(320, 240, 3, posterise=True))


if __name__ == "__main__":
    main()
