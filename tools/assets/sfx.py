#!/usr/bin/env python3
"""Synthesises the game's sound effects as 44.1 kHz mono 16-bit WAV files.

Only the standard library: every sound is a few oscillators, noise and filters with simple
envelopes, each normalised to a peak of -1 dBFS. Random parts use fixed seeds, so each run writes
the same files. build.sh encodes the ones the game names as .mp3 with lame.
"""
import math
import os
import random
import struct
import sys
import wave

RATE = 44100
TWO_PI = 2 * math.pi


def silence(dur):
    return [0.0] * int(dur * RATE)


def mix(*tracks):
    out = [0.0] * max(len(t) for t in tracks)
    for t in tracks:
        for i, v in enumerate(t):
            out[i] += v
    return out


def place(track, at, sound):
    start = int(at * RATE)
    if len(track) < start + len(sound):
        track.extend([0.0] * (start + len(sound) - len(track)))
    for i, v in enumerate(sound):
        track[start + i] += v
    return track


def sweep(f0, f1, dur, shape="exp", harmonics=((1, 1.0),)):
    """An oscillator gliding from f0 to f1 (exponentially or linearly), with given harmonics."""
    n = int(dur * RATE)
    out, phase = [], 0.0
    for i in range(n):
        t = i / n
        f = f0 * (f1 / f0) ** t if shape == "exp" else f0 + (f1 - f0) * t
        phase += TWO_PI * f / RATE
        out.append(sum(a * math.sin(k * phase) for k, a in harmonics))
    return out


def env_exp(sig, attack, tau):
    """Linear attack, then exponential decay with time constant tau."""
    a = max(1, int(attack * RATE))
    return [v * (i / a if i < a else math.exp(-(i - a) / (tau * RATE))) for i, v in enumerate(sig)]


def env_shape(sig, points):
    """Piecewise-linear envelope through (time fraction, gain) points."""
    n = len(sig)
    out = []
    for i, v in enumerate(sig):
        t = i / n
        for (t0, g0), (t1, g1) in zip(points, points[1:]):
            if t0 <= t <= t1:
                g = g0 + (g1 - g0) * (t - t0) / (t1 - t0 or 1)
                break
        else:
            g = points[-1][1]
        out.append(v * g)
    return out


def tail(sig, dur):
    """A short fade at the end so nothing clicks."""
    n = min(len(sig), int(dur * RATE))
    for i in range(n):
        sig[len(sig) - n + i] *= 1 - (i + 1) / n
    return sig


def noise(dur, seed):
    rnd = random.Random(seed)
    return [rnd.uniform(-1, 1) for _ in range(int(dur * RATE))]


def bandpass(sig, centre, q):
    """RBJ biquad band-pass; centre may be a function of the time fraction for sweeps."""
    out, x1, x2, y1, y2 = [], 0.0, 0.0, 0.0, 0.0
    n = len(sig)
    for i, x in enumerate(sig):
        fc = centre(i / n) if callable(centre) else centre
        w = TWO_PI * fc / RATE
        alpha = math.sin(w) / (2 * q)
        b0, b2 = alpha, -alpha
        a0, a1, a2 = 1 + alpha, -2 * math.cos(w), 1 - alpha
        y = (b0 * x + b2 * x2 - a1 * y1 - a2 * y2) / a0
        x2, x1, y2, y1 = x1, x, y1, y
        out.append(y)
    return out


def lowpass(sig, cutoff):
    """One-pole low-pass; cutoff may be a function of the time fraction."""
    out, y, n = [], 0.0, len(sig)
    for i, x in enumerate(sig):
        fc = cutoff(i / n) if callable(cutoff) else cutoff
        a = 1 - math.exp(-TWO_PI * fc / RATE)
        y += a * (x - y)
        out.append(y)
    return out


def bell(freq, dur, partials=((1, 1, 1.0), (2.0, 0.5, 0.5), (2.76, 0.35, 0.3), (5.4, 0.12, 0.15))):
    """Additive bell: (ratio, amplitude, decay seconds) partials."""
    n = int(dur * RATE)
    out = [0.0] * n
    for ratio, amp, decay in partials:
        w = TWO_PI * freq * ratio / RATE
        for i in range(n):
            out[i] += amp * math.sin(w * i) * math.exp(-i / (decay * RATE))
    return env_exp(out, 0.002, 1e9)


def note_hz(name):
    names = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
    semis = names[name[0]] + (1 if "#" in name else 0) + 12 * (int(name[-1]) + 1)
    return 440 * 2 ** ((semis - 69) / 12)


# ---- the effects ---------------------------------------------------------------------------

def button():
    # A bright, short "pop" for taps on icons and buttons.
    body = env_exp(sweep(1300, 650, 0.09, harmonics=((1, 1.0), (2, 0.25))), 0.001, 0.022)
    click = env_exp(bandpass(noise(0.01, 1), 4000, 1.2), 0.0005, 0.002)
    return tail(mix(body, [2 * v for v in click]), 0.01)


def touch():
    # A soft, low knock when a finger meets a block.
    knock = env_exp(sweep(300, 130, 0.12, harmonics=((1, 1.0), (2, 0.3))), 0.001, 0.03)
    tick = env_exp(lowpass(noise(0.02, 2), 2500), 0.0005, 0.004)
    return tail(mix(knock, [1.5 * v for v in tick]), 0.01)


def plop():
    # A round, rising "bloop" for a landing.
    s = env_exp(sweep(260, 900, 0.16, harmonics=((1, 1.0), (2, 0.15))), 0.004, 0.05)
    return tail(s, 0.02)


def boost():
    # A quick major arpeggio into a shimmering held note.
    out = []
    square = ((1, 1.0), (3, 0.3), (5, 0.15), (7, 0.07))
    for k, name in enumerate(("C5", "E5", "G5")):
        f = note_hz(name)
        place(out, k * 0.07, env_exp(sweep(f, f, 0.12, harmonics=square), 0.003, 0.05))
    f = note_hz("C6")
    held = sweep(f, f * 1.005, 0.55, harmonics=square)
    held = [v * (1 + 0.3 * math.sin(TWO_PI * 9 * i / RATE)) for i, v in enumerate(held)]
    place(out, 0.21, env_exp(held, 0.004, 0.18))
    return tail(lowpass(out, 3500), 0.03)


def ding():
    # One clear bell (G6).
    return tail(bell(note_hz("G6"), 1.4), 0.05)


def ding2():
    # A two-note rising chime (C6 then G6), longer and softer than ding.
    out = bell(note_hz("C6"), 1.6)
    place(out, 0.16, bell(note_hz("G6"), 1.5))
    return tail(out, 0.05)


def splat_low():
    # A heavy, wet splat: noise closing from bright to dull over a falling thud.
    n = noise(0.42, 3)
    wet = env_exp(lowpass(n, lambda t: 4500 * (1 - t) ** 3 + 250), 0.002, 0.09)
    thud = env_exp(sweep(130, 45, 0.3), 0.002, 0.07)
    return tail(mix(wet, [0.9 * v for v in thud]), 0.03)


def splat_high():
    # A squelchy two-part "sp-lat": a bright burst, then a gurgling band-passed tail.
    first = env_exp(bandpass(noise(0.06, 4), 2600, 1.5), 0.001, 0.012)
    gurgle = bandpass(noise(0.3, 5), lambda t: 1400 * (1 - t) + 500, 3.0)
    gurgle = [v * (0.6 + 0.4 * math.sin(TWO_PI * 28 * i / RATE)) for i, v in enumerate(gurgle)]
    out = [2.0 * v for v in first]
    place(out, 0.035, [1.6 * v for v in env_exp(gurgle, 0.004, 0.07)])
    return tail(out, 0.03)


def swish():
    # A whoosh: band-passed noise sweeping up and back down, swelling and fading.
    s = bandpass(noise(0.45, 6), lambda t: 500 + 2800 * math.sin(math.pi * t) ** 2, 2.0)
    return tail(env_shape(s, [(0, 0), (0.45, 1), (1, 0)]), 0.02)


def applause(dur=2.8, clappers=36):
    # Many clappers, each with its own pitch and tempo, swelling in and dying away.
    rnd = random.Random(7)
    out = silence(dur)
    for c in range(clappers):
        centre = rnd.uniform(900, 2600)
        t = rnd.uniform(0, 0.25)
        period = rnd.uniform(0.18, 0.3)
        stop = rnd.uniform(dur - 1.4, dur - 0.3)
        while t < stop:
            clap = env_exp(bandpass(noise(0.03, rnd.randrange(1 << 30)), centre, 1.1), 0.0008, 0.006)
            gain = rnd.uniform(0.5, 1.0)
            place(out, t, [gain * v for v in clap])
            t += period * rnd.uniform(0.85, 1.15)
    out = out[: int(dur * RATE)]
    return tail(env_shape(out, [(0, 0.3), (0.08, 1), (0.45, 1), (1, 0)]), 0.05)


SOUNDS = {
    "button": button,
    "touch": touch,
    "plop1": plop,
    "boost": boost,
    "ding": ding,
    "ding2": ding2,
    "splat01": splat_high,
    "splat02": splat_low,
    "swish": swish,
    "applause": applause,
}


def write_wav(path, sig, peak_db=-1.0):
    peak = max(abs(v) for v in sig) or 1.0
    gain = 10 ** (peak_db / 20) / peak
    frames = b"".join(struct.pack("<h", int(round(max(-1, min(1, v * gain)) * 32767))) for v in sig)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, make in SOUNDS.items():
        write_wav(os.path.join(out_dir, name + ".wav"), make())


if __name__ == "__main__":
    main(sys.argv[1])
