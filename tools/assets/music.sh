#!/bin/sh
# Renders the music: note data -> MIDI (music.py) -> fluidsynth with the FluidR3 GM soundfont ->
# mono, trailing silence trimmed, a short fade, levelled to the same loudness (RMS -20 dBFS, peaks
# kept below -1 dBFS) so every track sits under the effects ->
# 80 kbps mono MP3.
# Needs: python3, fluidsynth, fluid-soundfont-gm, sox, lame.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/../../assets}/audio/music"
font=/usr/share/sounds/sf2/FluidR3_GM.sf2
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
python3 "$here/music.py" "$tmp"
for mid in "$tmp"/*.mid; do
    name="$(basename "$mid" .mid)"
    fluidsynth -ni -q -g 0.25 -r 44100 -F "$tmp/$name.raw.wav" "$font" "$mid" >/dev/null
    sox -R "$tmp/$name.raw.wav" "$tmp/$name.trim.wav" remix 1,2 reverse silence 1 0.05 -60d reverse
    sox -R "$tmp/$name.trim.wav" "$tmp/$name.fade.wav" fade t 0 -0 0.4
    gain="$(sox -R "$tmp/$name.fade.wav" -n stat 2>&1 | python3 "$here/level.py" -20 -1)"
    sox -R "$tmp/$name.fade.wav" "$tmp/$name.wav" gain "$gain"
    lame --quiet --noreplaygain -m m -b 80 "$tmp/$name.wav" "$out/$name.mp3"
done
