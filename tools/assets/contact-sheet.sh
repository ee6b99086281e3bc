#!/bin/sh
# Draws docs/assets.png: every 1x image on a checkerboard (so white, tinted pieces show), labelled.
# Needs: imagemagick (montage).
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
images="$root/assets/images"
list=""
while read -r name w h scale; do
    list="$list $images/$name"
done < "$here/svg/images.txt"
# shellcheck disable=SC2086
montage -label '%f\n%wx%h' $list -background '#9e9e9e' -fill '#202020' -pointsize 12 \
    -geometry '200x120>+8+8' -tile 7x -define png:exclude-chunks=date,time "$root/docs/assets.png"
