#!/usr/bin/env python3
"""Writes Pelora's built-in sounds into resources/sounds/.

ringback.wav: what the caller hears while the far end rings; PCM, mono,
11025 Hz, 8 bits, 11160 bytes of samples (about one second): 440 Hz and
480 Hz together, faded in and out so the burst starts and ends softly.

ringin.mid: the incoming-call ring; a standard MIDI file (type 0) with a
short vibraphone phrase played twice, 3.6 seconds; with the last chord
ringing out it is over before the ring repeats five seconds later.

Run again after changing it; the output is the same byte for byte each time.
"""

import math
import struct
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "resources" / "sounds"

RINGBACK_RATE = 11025
RINGBACK_BYTES = 11160
RINGBACK_FADE = 0.04  # seconds of fade at each end


def ringback_samples():
    count = RINGBACK_BYTES
    fade = int(RINGBACK_FADE * RINGBACK_RATE)
    out = bytearray()
    for n in range(count):
        t = n / RINGBACK_RATE
        tone = 0.5 * (math.sin(2 * math.pi * 440 * t) + math.sin(2 * math.pi * 480 * t))
        edge = min(n, count - 1 - n)
        envelope = 1.0 if edge >= fade else 0.5 - 0.5 * math.cos(math.pi * edge / fade)
        # 8-bit WAV samples are unsigned with silence at 128.
        out.append(128 + round(tone * envelope * 0.45 * 127))
    return bytes(out)


def wave_file(samples, rate, channels, bits):
    block_align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * block_align, block_align, bits)
    data = samples + (b"\0" if len(samples) % 2 else b"")
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(samples)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def variable_length(value):
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(groups))


DIVISION = 480  # ticks per quarter note
TEMPO_US = 375000  # 160 beats per minute
VIBRAPHONE = 11  # General MIDI program, counted from 0

# (notes sounding together, length in eighth notes); an empty tuple is a rest.
PHRASE = [
    ((76,), 1), ((79,), 1), ((84,), 1), ((88,), 1),
    ((86,), 1), ((83,), 1), ((79,), 1), ((72, 76, 84), 2),
]
PAUSE = 1  # eighth note between the two phrases


def ring_melody():
    eighth = DIVISION // 2
    events = []  # (absolute tick, bytes); note-offs sort before note-ons
    events.append((0, 1, b"\xff\x51\x03" + TEMPO_US.to_bytes(3, "big")))
    events.append((0, 1, bytes([0xC0, VIBRAPHONE])))
    tick = 0
    for repeat in range(2):
        if repeat:
            tick += PAUSE * eighth
        for notes, length in PHRASE:
            end = tick + length * eighth
            for note in notes:
                events.append((tick, 1, bytes([0x90, note, 92])))
                events.append((end, 0, bytes([0x80, note, 64])))
            tick = end
    events.sort(key=lambda e: (e[0], e[1]))
    track = bytearray()
    last = 0
    for when, _, data in events:
        track += variable_length(when - last) + data
        last = when
    track += variable_length(tick - last) + b"\xff\x2f\x00"
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, DIVISION)
    return header + b"MTrk" + struct.pack(">I", len(track)) + bytes(track)


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / "ringback.wav").write_bytes(wave_file(ringback_samples(), RINGBACK_RATE, 1, 8))
    (OUT / "ringin.mid").write_bytes(ring_melody())


if __name__ == "__main__":
    main()
