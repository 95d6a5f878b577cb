#!/usr/bin/env python3
"""Draws the program's icon (two opposed arrows on a blue disc: packages going back and
forth) and writes it as a Windows .ico with 16x16 and 32x32 images, 32-bit with alpha.

usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

SAMPLES = 4  # per axis, for smooth edges


def inside_arrow(x, y, cy, pointing_right):
    """An arrow of unit height centred on row cy: a shaft and a triangular head."""
    if not pointing_right:
        x = 1.0 - x
    dy = abs(y - cy)
    if 0.18 <= x <= 0.58 and dy <= 0.055:
        return True
    # head: tip at x = 0.82, base at x = 0.56, half height 0.14
    if 0.56 <= x <= 0.82:
        return dy <= 0.14 * (0.82 - x) / 0.26
    return False


def colour_at(x, y):
    """RGBA of the design at (x, y) in [0, 1) squared, or None for transparent."""
    dx, dy = x - 0.5, y - 0.5
    r2 = dx * dx + dy * dy
    if r2 > 0.47 * 0.47:
        return None
    if inside_arrow(x, y, 0.36, True) or inside_arrow(x, y, 0.64, False):
        return (255, 255, 255)
    if r2 > 0.43 * 0.43:
        return (16, 62, 130)  # rim
    shade = int(40 * (y - 0.5))
    return (34 - shade // 2, 110 - shade, 196 - shade)


def render(size):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size,
                                  (py + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = SAMPLES * SAMPLES
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3],
                            255 * acc[3] // n))
        rows.append(row)
    return rows


def icon_image(size):
    pixels = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    for row in reversed(pixels):  # bottom-up
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_stride)
        for i, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    return header + bytes(xor) + bytes(mask)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sizes = (16, 32)
    images = [icon_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
