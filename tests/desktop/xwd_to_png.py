#!/usr/bin/env python3
# Turns an X window dump (xwd, 24 or 32 bits per pixel, TrueColor) into a
# PNG file, so that screenshots of the window tests can be looked at.
# usage: xwd -root -silent | xwd_to_png.py OUT.png
import struct
import sys
import zlib

data = sys.stdin.buffer.read()
header = struct.unpack('>25I', data[:100])
(header_size, _version, _format, _depth, width, height, _xoffset, byte_order, _unit, _bit_order,
 _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits, _entries,
 colours) = header[:20]
if bits_per_pixel not in (24, 32):
    sys.exit(f'{bits_per_pixel} bits per pixel are not supported')
step = bits_per_pixel // 8
pixels = data[header_size + colours * 12:]


def shift(mask):
    return (mask & -mask).bit_length() - 1


shifts = [(mask, shift(mask)) for mask in (red_mask, green_mask, blue_mask)]
order = 'little' if byte_order == 0 else 'big'
rows = bytearray()
for y in range(height):
    rows.append(0)  # no filter
    line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
    for x in range(0, width * step, step):
        value = int.from_bytes(line[x:x + step], order)
        rows.extend((value & mask) >> s for mask, s in shifts)


def chunk(kind, body):
    return (struct.pack('>I', len(body)) + kind + body +
            struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff))


with open(sys.argv[1], 'wb') as out:
    out.write(b'\x89PNG\r\n\x1a\n')
    out.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)))
    out.write(chunk(b'IDAT', zlib.compress(bytes(rows), 6)))
    out.write(chunk(b'IEND', b''))
