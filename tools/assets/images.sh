#!/bin/sh
# Writes the SVG sources and exports every image at 1x and, where listed, at 2x (name@2x.png).
# Needs: python3, librsvg2-bin (rsvg-convert), the fonts of fonts.sh installed system-wide.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/../../assets}/images"
svgdir="$here/svg"
mkdir -p "$out"
python3 "$here/images.py" "$svgdir"
while read -r name w h scale; do
    src="$svgdir/${name%.png}.svg"
    rsvg-convert -w "$w" -h "$h" -o "$out/$name" "$src"
    if [ "$scale" = 2x ]; then
        rsvg-convert -w $((w * 2)) -h $((h * 2)) -o "$out/${name%.png}@2x.png" "$src"
    fi
done < "$svgdir/images.txt"
