#!/usr/bin/env python3
"""Turns an X window dump (xwd, 24 or 32 bits per pixel, TrueColor) on stdin
into a PNG file: screenshots of the desktop tests where no image tools are
installed. usage: xwd -root | xwd_to_png.py OUT.png"""
import struct
import sys
import zlib


def main() -> int:
    data = sys.stdin.buffer.read()
    header_size = struct.unpack(">I", data[:4])[0]
    if header_size < 100 or len(data) < header_size:
        print("xwd_to_png: not an X window dump", file=sys.stderr)
        return 1
    fields = struct.unpack(">25I", data[:100])
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, line_bytes = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    colours = fields[19]
    if bits_per_pixel not in (24, 32):
        print(f"xwd_to_png: {bits_per_pixel} bits per pixel", file=sys.stderr)
        return 1
    pixels = data[header_size + 12 * colours:]
    step = bits_per_pixel // 8
    if len(pixels) < line_bytes * height:
        print("xwd_to_png: the dump is cut short", file=sys.stderr)
        return 1
    order = "big" if byte_order == 1 else "little"

    def shift(mask: int) -> int:
        return (mask & -mask).bit_length() - 1

    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    rows = bytearray()
    # Each colour's byte within a pixel, when every mask is one whole byte.
    places = [s // 8 if order == "little" else step - 1 - s // 8 for s in shifts]
    whole_bytes = all(s % 8 == 0 for s in shifts) and all(
        m >> s == 0xFF for m, s in zip((red_mask, green_mask, blue_mask), shifts))
    for y in range(height):
        rows.append(0)  # no filter
        line = pixels[y * line_bytes:y * line_bytes + width * step]
        if whole_bytes:
            rgb = bytearray(3 * width)
            for colour, place in enumerate(places):
                rgb[colour::3] = line[place::step]
            rows += rgb
            continue
        for x in range(0, width * step, step):
            value = int.from_bytes(line[x:x + step], order)
            rows += bytes((value >> s) & 0xFF for s in shifts)

    def chunk(kind: bytes, body: bytes) -> bytes:
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
    with open(sys.argv[1], "wb") as out:
        out.write(png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
