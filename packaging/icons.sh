#!/bin/sh
# Exports the desktop icon (icons/scalable/quillow.svg) at the fixed sizes of the hicolor theme.
# Needs librsvg2-bin (rsvg-convert). The exported files are committed.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
for size in 48 128 256; do
    mkdir -p "$here/icons/${size}x${size}"
    rsvg-convert -w "$size" -h "$size" -o "$here/icons/${size}x${size}/quillow.png" "$here/icons/scalable/quillow.svg"
done
