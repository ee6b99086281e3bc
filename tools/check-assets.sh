#!/bin/sh
# Checks that every asset the game names is present and sound: images at their pixel sizes with an
# alpha channel, sounds that parse as WAV or MP3, music of at least its listed length, and every
# font name mapped to a font file. The list is tools/assets/manifest.txt. Needs only python3.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
exec python3 - "$root/assets" "$root/tools/assets/manifest.txt" <<'EOF'
import json
import os
import struct
import sys

assets, manifest = sys.argv[1], sys.argv[2]
errors = []


def png_info(path):
    with open(path, "rb") as f:
        head = f.read(33)
    if len(head) < 33 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ValueError("not a PNG file")
    width, height, _depth, colour = struct.unpack(">IIBB", head[16:26])
    return width, height, colour


def wav_seconds(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a WAV file")
    pos, rate, block, frames = 12, 0, 0, 0
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            _fmt, _ch, rate, _bps, block = struct.unpack("<HHIIH", data[pos + 8:pos + 22])
        elif cid == b"data":
            frames = min(size, len(data) - pos - 8) // max(block, 1)
        pos += 8 + size + (size & 1)
    if not rate or not frames:
        raise ValueError("WAV file without format or samples")
    return frames / rate


MP3_BITRATES = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
MP3_RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def mp3_seconds(path):
    """Walks the MPEG audio frames (layer III) and adds up their samples."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    if data[:3] == b"ID3":
        pos = 10 + ((data[6] & 0x7F) << 21 | (data[7] & 0x7F) << 14 | (data[8] & 0x7F) << 7 | (data[9] & 0x7F))
    seconds, frames = 0.0, 0
    while pos + 4 <= len(data):
        b1, b2, b3 = data[pos + 1], data[pos + 2], data[pos + 3]
        if data[pos] != 0xFF or (b1 & 0xE0) != 0xE0:
            break
        version, layer = (b1 >> 3) & 3, (b1 >> 1) & 3
        bitrate_index, rate_index = b2 >> 4, (b2 >> 2) & 3
        if version == 1 or layer != 1 or bitrate_index in (0, 15) or rate_index == 3:
            break
        rate = MP3_RATES[version][rate_index]
        bitrate = MP3_BITRATES[bitrate_index] if version == 3 else [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96,
                                                                       112, 128, 144, 160][bitrate_index]
        samples = 1152 if version == 3 else 576
        size = samples // 8 * bitrate * 1000 // rate + ((b2 >> 1) & 1)
        seconds += samples / rate
        frames += 1
        pos += size
    if frames == 0:
        raise ValueError("no MPEG audio frames")
    return seconds


def load_fonts():
    path = os.path.join(assets, "fonts", "fonts.json")
    try:
        with open(path) as f:
            table = json.load(f)
    except (OSError, ValueError) as e:
        errors.append(f"fonts/fonts.json: {e}")
        return {}
    return table if isinstance(table, dict) else {}


fonts = load_fonts()
count = 0
with open(manifest) as f:
    for line in f:
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        fields = line.split()
        name, width, height = fields[0], fields[1], fields[2]
        count += 1
        try:
            if name.startswith("font:"):
                font = fonts.get(name[5:])
                if not isinstance(font, str):
                    raise ValueError("not in fonts/fonts.json")
                with open(os.path.join(assets, "fonts", font), "rb") as ff:
                    magic = ff.read(4)
                if magic not in (b"OTTO", b"\x00\x01\x00\x00", b"true"):
                    raise ValueError(f"{font} is not a TrueType or OpenType font")
                continue
            path = os.path.join(assets, name)
            if not os.path.isfile(path):
                raise ValueError("missing")
            if name.endswith(".png"):
                w, h, colour = png_info(path)
                if (w, h) != (int(width), int(height)):
                    raise ValueError(f"is {w} x {h}, expected {width} x {height}")
                if colour not in (4, 6) and fields[3:] != ["opaque"]:
                    raise ValueError("has no alpha channel")
            elif name.endswith(".wav") or name.endswith(".mp3"):
                seconds = wav_seconds(path) if name.endswith(".wav") else mp3_seconds(path)
                shortest = float(fields[3]) if len(fields) > 3 else 0.0
                if seconds < shortest:
                    raise ValueError(f"lasts {seconds:.1f} s, shorter than {shortest:.0f} s")
            else:
                raise ValueError("unknown kind of asset")
        except (OSError, ValueError, struct.error) as e:
            errors.append(f"{name}: {e}")

for e in errors:
    print(f"check-assets: {e}", file=sys.stderr)
if errors:
    sys.exit(1)
print(f"check-assets: {count} assets OK")
EOF
