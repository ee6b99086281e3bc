#!/bin/sh
# Copies the three font faces the game uses from Debian's font packages, with their licences.
# Needs: fonts-league-spartan fonts-comic-neue fonts-dancingscript
set -eu
out="${1:-assets}/fonts"
mkdir -p "$out"
copy() {  # package, font file, licence name
    cp "$2" "$out/"
    cp "/usr/share/doc/$1/copyright" "$out/LICENSE-$3.txt"
}
copy fonts-league-spartan /usr/share/fonts/opentype/league-spartan/LeagueSpartan-Bold.otf LeagueSpartan
copy fonts-comic-neue /usr/share/fonts/opentype/comic-neue/ComicNeue-Bold.otf ComicNeue
copy fonts-dancingscript /usr/share/fonts/opentype/dancingscript/DancingScript-Regular.otf DancingScript
cp "$(dirname "$0")/fonts.json" "$out/fonts.json"
