#!/usr/bin/env python3
"""Writes a short microphone test signal for running Pelora without a sound card.

usage: scripts/make-test-signal.py OUT.wav

The file is PCM, mono, 8000 Hz, 16 bits, 3.2 seconds: three rising beeps
(600, 900 and 1200 Hz), then a buzzing voice-like sound that glides up and
down and pulses four times a second like syllables. Both are easy to pick
out by ear when the echo test sends them back, and both survive the narrow
codecs (GSM, Speex) well enough to be recognised.

The output is the same byte for byte each time.
"""

import math
import struct
import sys
import wave

RATE = 8000
PEAK = 0.5  # of full scale: loud enough to pass the silence gate, far from clipping
FADE = 0.01  # seconds of fade at each end of a sound, so that nothing clicks


def envelope(n, count):
    fade = int(FADE * RATE)
    edge = min(n, count - 1 - n)
    return 1.0 if edge >= fade else 0.5 - 0.5 * math.cos(math.pi * edge / fade)


def beep(frequency, seconds):
    count = int(seconds * RATE)
    return [
        envelope(n, count) * math.sin(2 * math.pi * frequency * n / RATE) for n in range(count)
    ]


def voice(seconds):
    # A few harmonics of a gliding pitch stand in for a vowel; the 4 Hz
    # swell stands in for syllables.
    count = int(seconds * RATE)
    out = []
    phase = 0.0
    for n in range(count):
        t = n / RATE
        pitch = 160 + 60 * math.sin(2 * math.pi * 0.6 * t)
        phase += 2 * math.pi * pitch / RATE
        tone = sum(math.sin(k * phase) / k for k in range(1, 9)) / 1.6
        syllables = 0.55 - 0.45 * math.cos(2 * math.pi * 4 * t)
        out.append(envelope(n, count) * syllables * tone)
    return out


def silence(seconds):
    return [0.0] * int(seconds * RATE)


def signal():
    samples = []
    for frequency in (600, 900, 1200):
        samples += beep(frequency, 0.25) + silence(0.15)
    samples += silence(0.2) + voice(1.6) + silence(0.2)
    return samples


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-test-signal.py OUT.wav")
    frames = b"".join(
        struct.pack("<h", max(-32768, min(32767, round(value * PEAK * 32767))))
        for value in signal()
    )
    with wave.open(sys.argv[1], "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)


if __name__ == "__main__":
    main()
