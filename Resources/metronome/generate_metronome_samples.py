#!/usr/bin/env python3
"""Synthesises the metronome's five sounds as 16-bit stereo WAV files.

    strong_click.wav  accent of the first beat: a windowed 1760 Hz sine burst
    weak_click.wav    the other beats: a shorter windowed 1320 Hz sine burst
    kick.wav          a sine swept down from 150 Hz to 45 Hz, decaying
    snare.wav         a 190 Hz tone burst under decaying white noise
    hihat.wav         high-passed white noise with a short decay

Run it from any folder; it writes the files next to itself. Only the Python
standard library is used and the noise comes from a fixed seed, so the same
files come out every time.
"""

import math
import os
import random
import struct
import wave

SAMPLE_RATE = 44100
SEED = 20240611
HERE = os.path.dirname(os.path.abspath(__file__))


def frames(seconds):
    return int(round(seconds * SAMPLE_RATE))


def envelope(i, attack, decay):
    """A raised-cosine attack of `attack` frames, then an exponential decay
    with time constant `decay` frames."""
    if i < attack:
        return 0.5 - 0.5 * math.cos(math.pi * i / attack)
    return math.exp(-(i - attack) / decay)


def fade_tail(samples, tail):
    """Ends the sound at exactly zero with a raised-cosine fade over `tail`
    frames."""
    n = len(samples)
    for k in range(min(tail, n)):
        i = n - 1 - k
        samples[i] *= 0.5 - 0.5 * math.cos(math.pi * k / tail)
    return samples


def click(frequency, seconds):
    """A sine burst (with a quieter octave) under a window that rises in
    1.5 ms, decays with a time constant of 18 ms and fades out at the end."""
    n = frames(seconds)
    attack = frames(0.0015)
    decay = frames(0.018)
    out = []
    for i in range(n):
        t = i / SAMPLE_RATE
        tone = math.sin(2.0 * math.pi * frequency * t) + 0.3 * math.sin(2.0 * math.pi * 2.0 * frequency * t)
        out.append(tone * envelope(i, attack, decay))
    return fade_tail(out, frames(0.005))


def kick():
    n = frames(0.35)
    start, end = 150.0, 45.0
    sweep = frames(0.06)
    phase = 0.0
    out = []
    for i in range(n):
        frequency = end + (start - end) * math.exp(-i / sweep)
        phase += 2.0 * math.pi * frequency / SAMPLE_RATE
        out.append(math.sin(phase) * envelope(i, frames(0.002), frames(0.09)))
    return fade_tail(out, frames(0.01))


def snare(rng):
    n = frames(0.3)
    out = []
    for i in range(n):
        t = i / SAMPLE_RATE
        noise = 2.0 * rng.random() - 1.0
        tone = math.sin(2.0 * math.pi * 190.0 * t) * envelope(i, frames(0.001), frames(0.03))
        rattle = noise * envelope(i, frames(0.001), frames(0.06))
        out.append(0.45 * tone + 0.55 * rattle)
    return fade_tail(out, frames(0.01))


def hihat(rng):
    n = frames(0.12)
    # First-order high-pass at about 7 kHz, twice, over white noise.
    rc = 1.0 / (2.0 * math.pi * 7000.0)
    alpha = rc / (rc + 1.0 / SAMPLE_RATE)
    x1 = y1 = z1 = 0.0
    out = []
    for i in range(n):
        x = 2.0 * rng.random() - 1.0
        y = alpha * (y1 + x - x1)
        z = alpha * (z1 + y - y1)
        x1, y1, z1 = x, y, z
        out.append(z * envelope(i, frames(0.0005), frames(0.025)))
    return fade_tail(out, frames(0.01))


def normalise(samples, level):
    """Scales the sound so that its peak is `level`."""
    peak = max(abs(s) for s in samples)
    return [s * level / peak for s in samples] if peak > 0.0 else samples


def write_wav(name, samples):
    data = bytearray()
    for s in samples:
        v = max(-32768, min(32767, int(round(s * 32767.0))))
        data += struct.pack("<hh", v, v)
    path = os.path.join(HERE, name)
    with wave.open(path, "wb") as f:
        f.setnchannels(2)
        f.setsampwidth(2)
        f.setframerate(SAMPLE_RATE)
        f.writeframes(bytes(data))
    return path


def main():
    rng = random.Random(SEED)
    # name, sound, peak level (the sounds of one eighth sum without clipping)
    sounds = [
        ("strong_click.wav", click(1760.0, 0.08), 0.7),
        ("weak_click.wav", click(1320.0, 0.06), 0.5),
        ("kick.wav", kick(), 0.6),
        ("snare.wav", snare(rng), 0.45),
        ("hihat.wav", hihat(rng), 0.25),
    ]
    for name, samples, level in sounds:
        samples = normalise(samples, level)
        path = write_wav(name, samples)
        print("%-18s %6d frames, peak %.3f -> %s" % (name, len(samples), level, path))


if __name__ == "__main__":
    main()
