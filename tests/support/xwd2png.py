#!/usr/bin/env python3
"""Turns an X window dump (xwd, 24 or 32 bits per pixel, true colour) into a
PNG file, for screenshots on machines without an image converter.
usage: xwd2png.py < DUMP > PNG"""
import struct
import sys
import zlib

HEADER_FIELDS = 25


def shift_of(mask):
    return (mask & -mask).bit_length() - 1


def main():
    data = sys.stdin.buffer.read()
    fields = struct.unpack(">%dI" % HEADER_FIELDS, data[: HEADER_FIELDS * 4])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask, colours = fields[14], fields[15], fields[16], fields[19]
    if bits_per_pixel not in (24, 32):
        sys.exit("xwd2png: only 24 and 32 bits per pixel")
    step = bits_per_pixel // 8
    pixels = data[header_size + colours * 12:]
    order = "little" if byte_order == 0 else "big"
    masks = [(m, shift_of(m)) for m in (red_mask, green_mask, blue_mask)]
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        line = pixels[y * bytes_per_line: y * bytes_per_line + width * step]
        for x in range(0, width * step, step):
            value = int.from_bytes(line[x: x + step], order)
            rows.extend((value & m) >> s for m, s in masks)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    out += chunk(b"IDAT", zlib.compress(bytes(rows), 6))
    out += chunk(b"IEND", b"")
    sys.stdout.buffer.write(out)


main()
