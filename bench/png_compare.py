#!/usr/bin/env python3
"""Compares two PNG pictures pixel for pixel as grey levels, whatever their colour types (8-bit
grey, grey with alpha, RGB, RGBA, non-interlaced): an RGB pixel counts as grey only where its
three values are equal. Prints the sizes and the number of pixels that differ; exit status 0 when
none does. Usage: png_compare.py A.png B.png"""

import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}  # colour type: samples a pixel


def unfilter(data, width, height, bpp):
    stride = width * bpp
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = data[at], bytearray(data[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            corner = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                guess = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + guess) & 0xFF
        rows.append(line)
        previous = line
    return rows


def grey_pixels(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path + ": not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and interlace == 0 and colour in CHANNELS, path + ": unsupported"
    bpp = CHANNELS[colour]
    rows = unfilter(zlib.decompress(idat), width, height, bpp)
    grey = []
    for line in rows:
        for x in range(width):
            pixel = line[x * bpp:x * bpp + bpp]
            if colour in (2, 6):
                grey.append(pixel[0] if pixel[0] == pixel[1] == pixel[2] else -1)
            else:
                grey.append(pixel[0])
    return width, height, colour, grey


def main(a, b):
    wa, ha, ca, pa = grey_pixels(a)
    wb, hb, cb, pb = grey_pixels(b)
    print(f"{a}: {wa}x{ha}, colour type {ca}; {b}: {wb}x{hb}, colour type {cb}")
    if (wa, ha) != (wb, hb):
        print("the sizes differ")
        return 1
    differ = sum(1 for x, y in zip(pa, pb) if x != y or x < 0)
    print(f"{differ} of {len(pa)} pixels differ")
    return 0 if differ == 0 else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
