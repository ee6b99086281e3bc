#!/usr/bin/env python3
"""Writes the seven music tracks as General MIDI files from the note data below.

Each song is: a key, a tempo, General MIDI instruments, two four-bar chord progressions (A and B),
hand-written melodies in scale degrees for both, and named bass, accompaniment and drum patterns.
Every song is laid out the same way: intro (4 bars, no tune), A twice, B twice, A twice, a two-bar
tag and a held final chord, so that each track ends on its home chord. build.sh renders the files
with fluidsynth and the FluidR3 GM soundfont.

Melody tokens: DEGREE:BEATS, where DEGREE is 1-7 of the key's scale with an optional leading
"#" or "b" and trailing "'" (octave up) or "," (octave down) marks, or "r" for a rest. "|" marks
bars, and every bar must add up to four beats.
"""
import os
import struct
import sys

TICKS = 480  # per beat
STEP = TICKS // 4  # one sixteenth

SCALES = {"major": [0, 2, 4, 5, 7, 9, 11], "minor": [0, 2, 3, 5, 7, 8, 10]}
NUMERALS = {"I": 0, "II": 2, "III": 4, "IV": 5, "V": 7, "VI": 9, "VII": 11}
QUALITIES = {  # (upper-case chord, lower-case chord) by suffix
    "": ([0, 4, 7], [0, 3, 7]),
    "7": ([0, 4, 7, 10], [0, 3, 7, 10]),
    "maj7": ([0, 4, 7, 11], [0, 4, 7, 11]),
    "6": ([0, 4, 7, 9], [0, 3, 7, 9]),
}

# Drum kit notes and 16-step patterns ("x" loud, "o" soft, "." nothing).
KICK, SNARE, STICK, CLAP, HAT, PEDAL, OPEN, CRASH, RIDE, TAMB, SHAKER = 36, 38, 37, 39, 42, 44, 46, 49, 51, 54, 70
DRUMS = {
    "soul": {KICK: "x.....x...x.....", SNARE: "....x.......x..o", HAT: "x.o.x.o.x.o.x.oo"},
    "rock": {KICK: "x.......x.x.....", SNARE: "....x.......x...", HAT: "x.x.x.x.x.x.x.x."},
    "disco": {KICK: "x...x...x...x...", CLAP: "....x.......x...", HAT: "x.x.x.x.x.x.x.x.",
              OPEN: "..x...x...x...x."},
    "jazz": {RIDE: "x..ox..ox..ox..o", PEDAL: "....x.......x...", SNARE: "..o.......o...o.",
             KICK: "o.......o......."},
    "light": {KICK: "x.......x.......", CLAP: "....x.......x...", SHAKER: "oxoxoxoxoxoxoxox"},
    "sunny": {KICK: "x.....x.x.......", STICK: "....x.......x...", TAMB: "..x...x...x...x."},
}

# Bass patterns: (step, chord tone, length in steps); tones: R root, 5 fifth, 8 octave, 3 third.
BASS = {
    "soul": [(0, "R", 5), (6, "R", 2), (8, "5", 3), (11, "8", 1), (12, "R", 3), (14, "3", 2)],
    "eighths": [(s, "R", 2) for s in range(0, 16, 2)],
    "octaves": [(s, "R" if s % 4 == 0 else "8", 2) for s in range(0, 16, 2)],
    "bounce": [(0, "R", 3), (4, "5", 2), (8, "R", 3), (12, "5", 2), (14, "3", 2)],
    "walk": [(0, "R", 4), (4, "3", 4), (8, "5", 4), (12, "8", 4)],
}

# Accompaniment: (step, length in steps, velocity) chord hits; "arp" plays chord tones in turn.
COMP = {
    "pads": [(0, 16, 70)],
    "stabs": [(2, 1, 90), (6, 1, 80), (10, 1, 90), (14, 1, 80)],
    "drive": [(s, 2, 95 if s % 4 == 0 else 80) for s in range(0, 16, 2)],
    "pompe": [(0, 2, 70), (4, 1, 95), (8, 2, 70), (12, 1, 95)],
    "strum": [(0, 3, 90), (4, 2, 70), (6, 2, 85), (10, 2, 70), (12, 2, 85), (14, 2, 70)],
    "arp": "arp",
}

SONGS = [
    dict(name="retrosoul", bpm=96, key=65, scale="major", swing=0.0, melody_octave=0,
         melody_prog=65, chord_prog=4, bass_prog=33, drums="soul", bass="soul", comp="stabs",
         prog_a="Imaj7 vi7 ii7 V7", prog_b="IVmaj7 iii7 ii7 V7",
         a="| 3:1.5 2:0.5 1:1 5,:1 | 6,:1.5 1:0.5 3:1 2:1 | 4:1.5 3:0.5 2:1 6,:1 | 7,:1 2:1 5:2 |",
         a_end="| 5:1 4:1 3:1 2:1 |",
         b="| 6:1 5:0.5 4:0.5 3:2 | 5:1 4:0.5 3:0.5 2:2 | 4:1 3:0.5 2:0.5 1:1 6,:1 | 2:1 3:1 5:2 |"),
    dict(name="happyrock", bpm=140, key=57, scale="major", swing=0.0,
         melody_prog=30, chord_prog=29, bass_prog=34, drums="rock", bass="eighths", comp="drive",
         prog_a="I V vi IV", prog_b="vi IV I V",
         a="| 1:1 1:0.5 2:0.5 3:1 5:1 | 5:1 4:0.5 3:0.5 2:2 | 3:1 3:0.5 4:0.5 5:1 6:1 | 4:1 3:1 2:1 r:1 |",
         a_end="| 6:1 5:1 4:1 2:1 |",
         b="| 1':1.5 7:0.5 6:2 | 4:1 5:1 6:2 | 3:1 4:0.5 5:0.5 5:1 3:1 | 2:1 3:1 5:2 |"),
    dict(name="cute", bpm=108, key=60, scale="major", swing=0.0, melody_octave=2,
         melody_prog=9, chord_prog=12, bass_prog=32, drums="light", bass="bounce", comp="arp",
         prog_a="I IV I V", prog_b="vi IV I V",
         a="| 5:0.5 3:0.5 5:0.5 1':0.5 5:1 3:1 | 4:0.5 6:0.5 1':0.5 6:0.5 4:2 | "
           "3:0.5 5:0.5 1':0.5 5:0.5 3:1 1:1 | 2:0.5 3:0.5 4:0.5 5:0.5 7,:2 |",
         a_end="| 5:0.5 4:0.5 3:0.5 2:0.5 5:2 |",
         b="| 1':1 7:0.5 6:0.5 3:2 | 4:1 5:0.5 6:0.5 1':2 | 5:1 4:0.5 3:0.5 1:1 3:1 | 2:1 5,:1 7,:1 2:1 |"),
    dict(name="popdance", bpm=124, key=57, scale="minor", swing=0.0,
         melody_prog=81, chord_prog=89, bass_prog=39, drums="disco", bass="octaves", comp="stabs",
         prog_a="i bVI bIII bVII", prog_b="bVI bVII v i",
         a="| 1:0.5 1:0.5 3:0.5 1:0.5 5:1 4:0.5 3:0.5 | 3:0.5 3:0.5 1:0.5 3:0.5 6:1.5 5:0.5 | "
           "5:0.5 5:0.5 3:0.5 5:0.5 7:1 5:0.5 3:0.5 | 4:1 2:1 7,:1.5 r:0.5 |",
         a_end="| 4:0.5 5:0.5 4:0.5 2:0.5 7,:1 5,:1 |",
         b="| 6:1 5:0.5 6:0.5 1':2 | 7:1 6:0.5 7:0.5 2':2 | 5:1.5 4:0.5 5:1 7:1 | 1':3 r:1 |"),
    dict(name="jazzyfrenchy", bpm=120, key=62, scale="minor", swing=0.33,
         melody_prog=21, chord_prog=24, bass_prog=32, drums="jazz", bass="walk", comp="pompe",
         prog_a="i6 iv6 V7 i6", prog_b="iv6 i6 II7 V7",
         a="| 5:0.5 #4:0.5 5:0.5 6:0.5 5:2 | 4:0.5 3:0.5 4:0.5 5:0.5 4:2 | 3:0.5 2:0.5 #7,:0.5 2:0.5 4:1 3:1 | "
           "1:3 r:1 |",
         a_end="| 1:1 3:0.5 5:0.5 1':1 r:1 |",
         b="| 1':0.5 7:0.5 6:0.5 5:0.5 4:2 | 3:0.5 4:0.5 5:0.5 6:0.5 5:2 | #6:0.5 5:0.5 #4:0.5 2:0.5 2:2 | "
           "2:1 4:1 #7:2 |"),
    dict(name="sunny", bpm=112, key=55, scale="major", swing=0.0,
         melody_prog=73, chord_prog=25, bass_prog=33, drums="sunny", bass="bounce", comp="strum",
         prog_a="I iii IV V", prog_b="IV V iii vi",
         a="| 3:1 5:1 5:1.5 6:0.5 | 5:1 3:1 2:2 | 1:1 3:1 4:1.5 3:0.5 | 2:1 5,:1 7,:1 2:1 |",
         a_end="| 2:1 4:1 6:1 7:1 |",
         b="| 1':1.5 7:0.5 6:1 5:1 | 6:1.5 5:0.5 4:1 2:1 | 3:1 5:1 7:1.5 6:0.5 | 6:3 r:1 |"),
    dict(name="ukulele", bpm=100, key=65, scale="major", swing=0.0,
         melody_prog=12, chord_prog=24, bass_prog=32, drums="light", bass="bounce", comp="strum",
         chord_octave=1,
         prog_a="I vi IV V", prog_b="IV V iii vi",
         a="| 1:0.5 3:0.5 5:1 5:0.5 6:0.5 5:1 | 6:0.5 5:0.5 3:1 1:2 | 4:0.5 4:0.5 6:1 4:0.5 6:0.5 1':1 | "
           "7:1 6:0.5 7:0.5 5:2 |",
         a_end="| 7:0.5 1':0.5 2':0.5 7:0.5 5:2 |",
         b="| 4:1 6:1 1':1.5 6:0.5 | 5:1 7:1 2':2 | 1':1 7:0.5 6:0.5 3:1 5:1 | 6:3 r:1 |"),
]

CHANNELS = {"melody": 0, "chords": 1, "bass": 2, "drums": 9}
VOLUMES = {"melody": 100, "chords": 78, "bass": 96, "drums": 84}


def parse_chord(symbol, key):
    accidental = 0
    while symbol[0] in "b#":
        accidental += -1 if symbol[0] == "b" else 1
        symbol = symbol[1:]
    numeral = "".join(c for c in symbol if c.upper() in "IV")
    suffix = symbol[len(numeral):]
    upper = numeral.isupper()
    intervals = QUALITIES[suffix][0 if upper else 1]
    root = key + NUMERALS[numeral.upper()] + accidental
    return [root + i for i in intervals]


def parse_melody(text, key, scale):
    notes, beat = [], 0.0
    for bar_no, bar in enumerate(b for b in text.split("|") if b.strip()):
        length = 0.0
        for token in bar.split():
            degree, dur = token.split(":")
            dur = float(dur)
            if degree != "r":
                shift = degree.count("'") * 12 - degree.count(",") * 12
                shift += degree.count("#") - degree.count("b")
                d = int(degree.strip("'#b,"))
                notes.append((beat, dur, key + SCALES[scale][d - 1] + shift))
            beat += dur
            length += dur
        if abs(length - 4) > 1e-9:
            raise ValueError(f"bar {bar_no + 1} of {text!r} has {length} beats")
    return notes


def place_in(pitch_class, low):
    """The note of this pitch class in the octave starting at low."""
    return low + (pitch_class - low) % 12


class Song:
    def __init__(self, song):
        self.s = song
        self.events = []  # (tick, order, bytes)

    def on(self, tick, ch, note, vel, length):
        tick = int(tick)
        self.events.append((tick, 1, bytes([0x90 | ch, note, vel])))
        self.events.append((tick + max(1, int(length)), 0, bytes([0x80 | ch, note, 0])))

    def swung(self, step):
        """Tick of a sixteenth step within a bar, with offbeat eighths delayed when swinging."""
        tick = step * STEP
        if self.s["swing"] and step % 4 == 2:
            tick += int(self.s["swing"] * 2 * STEP)
        return tick

    def bar(self, start, chord, melody=None, drums=True, fill=False, final=False):
        key = self.s["key"]
        bar_ticks = 4 * TICKS
        chord_low = 52 + 12 * self.s.get("chord_octave", 0)
        voiced = sorted(place_in(n % 12, chord_low) for n in chord)
        root = place_in(chord[0] % 12, 35)
        if final:
            for n in voiced:
                self.on(start, CHANNELS["chords"], n, 80, bar_ticks * 1.5)
            self.on(start, CHANNELS["bass"], root, 100, bar_ticks * 1.5)
            self.on(start, CHANNELS["melody"], place_in(key % 12, 72), 90, bar_ticks * 1.5)
            self.on(start, 9, CRASH, 100, TICKS)
            self.on(start, 9, KICK, 110, TICKS)
            return
        comp = COMP[self.s["comp"]]
        if comp == "arp":
            tones = voiced + [voiced[0] + 12]
            order = [0, 1, 2, 3, 2, 1, 2, 3]
            for k, idx in enumerate(order):
                self.on(start + self.swung(2 * k), CHANNELS["chords"], tones[idx % len(tones)], 80, STEP * 2)
        else:
            for step, length, vel in comp:
                strum_down = self.s["comp"] == "strum" and step % 4 == 0
                notes = voiced if strum_down or self.s["comp"] != "strum" else list(reversed(voiced))
                for k, n in enumerate(notes):
                    delay = 12 * k if self.s["comp"] == "strum" else 0
                    self.on(start + self.swung(step) + delay, CHANNELS["chords"], n, vel, length * STEP)
        tones = {"R": root, "5": root + 7, "8": root + 12, "3": root + (chord[1] - chord[0])}
        for step, tone, length in BASS[self.s["bass"]]:
            self.on(start + self.swung(step), CHANNELS["bass"], tones[tone], 96, length * STEP - 10)
        if drums:
            pattern = DRUMS[self.s["drums"]]
            for note, steps in pattern.items():
                for step, c in enumerate(steps):
                    if fill and step >= 12:
                        continue
                    if c != ".":
                        self.on(start + self.swung(step), 9, note, 100 if c == "x" else 60, STEP)
            if fill:  # a snare run into the next section
                for step in (12, 13, 14, 15):
                    self.on(start + step * STEP, 9, SNARE, 70 + 8 * (step - 12), STEP)
        for beat, dur, pitch in melody or []:
            t = beat * TICKS
            if self.s["swing"] and abs(beat % 1 - 0.5) < 1e-9:
                t += self.s["swing"] * TICKS
            octave = 12 * self.s.get("melody_octave", 1)
            self.on(start + t, CHANNELS["melody"], pitch + octave, 92, dur * TICKS * 0.92)

    def compose(self):
        s = self.s
        key, scale = s["key"], s["scale"]
        prog_a = [parse_chord(c, key) for c in s["prog_a"].split()]
        prog_b = [parse_chord(c, key) for c in s["prog_b"].split()]
        mel_a = parse_melody(s["a"], key, scale)
        mel_a_end = parse_melody(s["a_end"], key, scale)
        mel_b = parse_melody(s["b"], key, scale)

        def bars_of(notes, count):
            return [[(b - 4 * i, d, p) for b, d, p in notes if 4 * i <= b < 4 * (i + 1)] for i in range(count)]

        a1, a_end, b1 = bars_of(mel_a, 4), bars_of(mel_a_end, 1), bars_of(mel_b, 4)
        a2 = a1[:3] + a_end
        plan = [(prog_a, [None] * 4, True)]  # intro
        plan += [(prog_a, a1, False), (prog_a, a2, True)]
        plan += [(prog_b, b1, False), (prog_b, b1, True)]
        plan += [(prog_a, a1, False), (prog_a, a2, False)]
        tick = 0
        crash_at = {4, 12, 20}
        bar_no = 0
        for prog, melody_bars, fill_last in plan:
            for i in range(4):
                self.bar(tick, prog[i], melody_bars[i], drums=True, fill=fill_last and i == 3)
                if bar_no in crash_at and i == 0:
                    self.on(tick, 9, CRASH, 90, TICKS)
                tick += 4 * TICKS
                bar_no += 1
        for i in range(2):  # tag, then the home chord
            self.bar(tick, prog_a[i], None, drums=True)
            tick += 4 * TICKS
        self.bar(tick, prog_a[0], final=True)
        return tick + 7 * TICKS

    def midi(self):
        end = self.compose()
        s = self.s
        head = [(0, -2, b"\xff\x51\x03" + int(60_000_000 / s["bpm"]).to_bytes(3, "big"))]
        for part, prog in (("melody", s["melody_prog"]), ("chords", s["chord_prog"]), ("bass", s["bass_prog"])):
            head.append((0, -1, bytes([0xC0 | CHANNELS[part], prog])))
        for part, ch in CHANNELS.items():
            head.append((0, -1, bytes([0xB0 | ch, 7, VOLUMES[part]])))
            head.append((0, -1, bytes([0xB0 | ch, 91, 40])))
        events = sorted(head + self.events + [(end, 9, b"\xff\x2f\x00")], key=lambda e: (e[0], e[1]))
        data, last = bytearray(), 0
        for tick, _, msg in events:
            data += varlen(tick - last) + msg
            last = tick
        return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) + b"MTrk" + struct.pack(">I", len(data)) + data)


def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for song in SONGS:
        with open(os.path.join(out_dir, song["name"] + ".mid"), "wb") as f:
            f.write(Song(song).midi())


if __name__ == "__main__":
    main(sys.argv[1])
