#!/bin/sh
# Synthesises the sound effects; the ones the game names as .mp3 are encoded with lame.
# Needs: python3, lame.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/../../assets}/audio"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
python3 "$here/sfx.py" "$tmp"
for name in touch boost plop1 applause ding ding2 swish; do
    cp "$tmp/$name.wav" "$out/$name.wav"
done
for name in button splat01 splat02; do
    lame --quiet --noreplaygain -m m -b 128 "$tmp/$name.wav" "$out/$name.mp3"
done
