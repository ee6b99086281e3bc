#!/bin/sh
# Regenerates every asset from the sources in this folder: fonts, images (with the contact sheet
# docs/assets.png), sound effects and music, then runs the asset check.
# Needs (generation only, not to build or play):
#   apt-get install fonts-league-spartan fonts-comic-neue fonts-dancingscript librsvg2-bin \
#       imagemagick sox lame fluidsynth fluid-soundfont-gm python3
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
sh "$here/fonts.sh" "$root/assets"
sh "$here/images.sh" "$root/assets"
sh "$here/contact-sheet.sh"
sh "$here/sounds.sh" "$root/assets"
sh "$here/music.sh" "$root/assets"
"$root/tools/check-assets.sh"
