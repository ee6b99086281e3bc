#!/usr/bin/env bash
# The game as a player installs it: builds the Release game and server, makes the Debian package
# (build-rel/quillow_<version>_amd64.deb), unpacks it into a temporary root with dpkg -x (as root
# or not; the machine's own packages are left alone) and plays the installed game from / with a
# fresh home folder. It must find its files, exit 0 and print nothing; a warning goes to the log
# file in the player's data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
fail() { echo "package-check: $*" >&2; exit 1; }

# A fresh machine has none of the build packages yet.
./tools/install-deps.sh package

cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DQUILLOW_TESTS=OFF -DQUILLOW_BENCH=OFF \
      -DQUILLOW_FIND_BUILD_TREE=OFF > /dev/null
cmake --build build-rel -j"$(nproc)" --target quillow quillow-server
rm -f build-rel/quillow_*_amd64.deb
(cd build-rel && cpack -G DEB > /dev/null)
debs=(build-rel/quillow_*_amd64.deb)
[ -f "${debs[0]}" ] || fail "cpack made no quillow_<version>_amd64.deb"
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libsdl2-2.0-0 libsdl2-mixer-2.0-0 libcurl4 libsqlite3-0; do
    [[ $depends == *"$lib"* ]] || fail "$deb does not depend on $lib (Depends: $depends)"
done
# Box2D is built into the game (third_party/box2d): neither the package nor the binaries need Debian's.
[[ $depends != *libbox2d* ]] || fail "$deb still depends on Debian's Box2D (Depends: $depends)"
for bin in build-rel/quillow build-rel/server/quillow-server; do
    ! objdump -p "$bin" | grep -q 'NEEDED.*libbox2d' || fail "$bin still links Debian's libbox2d"
done
files=$(dpkg-deb -c "$deb")
for f in ./usr/bin/quillow ./usr/bin/quillow-server ./usr/share/quillow/images/bricktest11.png \
         ./usr/share/quillow/fonts/fonts.json ./usr/share/quillow/settings.sample.json \
         ./usr/share/applications/quillow.desktop ./usr/share/icons/hicolor/scalable/apps/quillow.svg \
         ./usr/share/icons/hicolor/256x256/apps/quillow.png ./usr/share/doc/quillow/copyright \
         ./usr/share/quillow/cities.json; do
    grep -q " $f\$" <<< "$files" || fail "$deb lacks $f"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
mkdir -p "$root/home"
play() { (cd / && env -u XDG_DATA_HOME -u SDL_VIDEODRIVER -u SDL_AUDIODRIVER -u QUILLOW_ASSETS HOME="$root/home" \
          "$root/usr/bin/quillow" "$@"); }

# A normal run: from /, it finds its data beside itself, plays five seconds and says nothing.
play --headless --autoplay --run-ms 5000 2> "$root/stderr" || fail "the installed game exited with $?: $(cat "$root/stderr")"
[ ! -s "$root/stderr" ] || fail "the release game printed on stderr: $(cat "$root/stderr")"
data="$root/home/.local/share/Quillow/Quillow"
[ -f "$data/scores.json" ] || fail "the profile was not saved in $data"

# Pictures are read and written by a library the game opens when it first needs one: a screenshot
# shows that the installed game finds it.
play --headless --run-ms 600 --screenshot "500:$root/shot.png" 2> "$root/stderr" || fail "the screenshot run failed"
[ -s "$root/shot.png" ] || fail "the installed game saved no screenshot: $(cat "$data/quillow.log" 2>/dev/null)"

# A warning (a script line naming no alert button) goes to the log file, still nothing on stderr.
echo "100 alert Nobody" > "$root/script.txt"
play --headless --script "$root/script.txt" --run-ms 500 2> "$root/stderr" || fail "the scripted run failed"
[ ! -s "$root/stderr" ] || fail "the release game printed on stderr: $(cat "$root/stderr")"
grep -q 'no alert button "Nobody"' "$data/quillow.log" || fail "the warning is not in $data/quillow.log"

"$root/usr/bin/quillow-server" --help > /dev/null || fail "quillow-server --help failed"
echo "package-check: $(basename "$deb") ($(du -k "$deb" | cut -f1) KB) installs and plays from /;" \
     "$(($(date +%s) - started)) s"
