#!/bin/sh
# Exports the desktop icon (icons/scalable/quillow.svg) at the fixed sizes of the hicolor theme,
# 16 to 256 pixels; the 64-pixel one is also the window's icon (assets/images/window-icon.png).
# Needs librsvg2-bin (rsvg-convert). The exported files are committed.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "$here/icons/${size}x${size}"
    rsvg-convert -w "$size" -h "$size" -o "$here/icons/${size}x${size}/quillow.png" "$here/icons/scalable/quillow.svg"
done
cp "$here/icons/64x64/quillow.png" "$here/../assets/images/window-icon.png"
