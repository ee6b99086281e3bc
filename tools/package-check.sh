#!/usr/bin/env bash
# The game as a player installs it: builds the Release game and server, makes the two Debian
# packages (build-rel/quillow_<version>_amd64.deb and quillow-server_<version>_amd64.deb), checks
# them with lintian (any error or warning fails), unpacks both into a temporary root with dpkg -x
# (as root or not; the machine's own packages are left alone) and plays the installed game from /
# with a fresh home folder. It must find its files, exit 0 and print nothing; a warning goes to the
# log file in the player's data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
fail() { echo "package-check: $*" >&2; exit 1; }

# A fresh machine has none of the build packages yet.
./tools/install-deps.sh package

cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DQUILLOW_TESTS=OFF -DQUILLOW_BENCH=OFF \
      -DQUILLOW_FIND_BUILD_TREE=OFF > /dev/null
cmake --build build-rel -j"$(nproc)" --target quillow quillow-server quillow_man
rm -f build-rel/quillow_*_amd64.deb build-rel/quillow-server_*_amd64.deb
(cd build-rel && cpack -G DEB > /dev/null)
games=(build-rel/quillow_*_amd64.deb)
servers=(build-rel/quillow-server_*_amd64.deb)
[ -f "${games[0]}" ] || fail "cpack made no quillow_<version>_amd64.deb"
[ -f "${servers[0]}" ] || fail "cpack made no quillow-server_<version>_amd64.deb"
game=${games[0]}
server=${servers[0]}

# The game's package brings the game's libraries and Debian's fonts, and nothing of the server's.
depends=$(dpkg-deb -f "$game" Depends)
for dep in libsdl2-2.0-0 libsdl2-mixer-2.0-0 libsdl2-image-2.0-0 libcurl4 \
           fonts-league-spartan fonts-comic-neue fonts-dancingscript; do
    [[ $depends == *"$dep"* ]] || fail "$game does not depend on $dep (Depends: $depends)"
done
for dep in libpq libsodium libgeoip libsqlite libboost quillow-server; do
    [[ $depends != *"$dep"* ]] || fail "$game depends on the server's $dep (Depends: $depends)"
done
server_depends=$(dpkg-deb -f "$server" Depends)
for dep in libpq5 libsodium23 libgeoip1 libsqlite3-0 adduser; do
    [[ $server_depends == *"$dep"* ]] || fail "$server does not depend on $dep (Depends: $server_depends)"
done
# Box2D is built into the game (third_party/box2d): neither a package nor a binary needs Debian's.
[[ "$depends $server_depends" != *libbox2d* ]] || fail "a package still depends on Debian's Box2D"
for bin in build-rel/quillow build-rel/server/quillow-server; do
    ! objdump -p "$bin" | grep -q 'NEEDED.*libbox2d' || fail "$bin still links Debian's libbox2d"
done

has_files() {  # package, files it must hold
    local deb=$1 files
    shift
    files=$(dpkg-deb -c "$deb")
    for f in "$@"; do grep -q " $f\$" <<< "$files" || fail "$deb lacks $f"; done
}
has_files "$game" ./usr/games/quillow ./usr/share/quillow/images/bricktest11.png \
    ./usr/share/quillow/images/window-icon.png ./usr/share/quillow/fonts/fonts.json \
    ./usr/share/applications/quillow.desktop ./usr/share/metainfo/io.github.quillow.quillow.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/quillow.svg ./usr/share/icons/hicolor/16x16/apps/quillow.png \
    ./usr/share/icons/hicolor/64x64/apps/quillow.png ./usr/share/icons/hicolor/256x256/apps/quillow.png \
    ./usr/share/man/man6/quillow.6.gz ./usr/share/doc/quillow/copyright ./usr/share/doc/quillow/changelog.gz \
    ./usr/share/doc/quillow/examples/settings.sample.json
has_files "$server" ./usr/bin/quillow-server ./usr/share/man/man1/quillow-server.1.gz \
    ./usr/lib/systemd/system/quillow-server.service ./usr/share/doc/quillow-server/copyright \
    ./usr/share/quillow/cities.json
! dpkg-deb -c "$game" | grep -qE '\.(otf|ttf)$' || fail "$game bundles font files (Debian's fonts-* packages have them)"
! dpkg-deb -c "$game" | grep -q 'quillow-server' || fail "$game holds the server"

# Lintian as a Debian archive would run it: any error or warning fails (infos are shown).
lint=build-rel/lintian.txt
lintian --pedantic -I -E "$game" "$server" > "$lint" 2> /dev/null || true
if grep -qE '^[EW]: ' "$lint"; then
    cat "$lint" >&2
    fail "lintian found errors or warnings (above; also in $lint)"
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$game" "$root"
dpkg -x "$server" "$root"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.quillow.quillow.metainfo.xml" > "$root/appstream" 2>&1 ||
    fail "appstreamcli rejects the metainfo: $(cat "$root/appstream")"
mkdir -p "$root/home"
play() { (cd / && env -u XDG_DATA_HOME -u SDL_VIDEODRIVER -u SDL_AUDIODRIVER -u QUILLOW_ASSETS HOME="$root/home" \
          "$root/usr/games/quillow" "$@"); }

# A normal run: from /, it finds its data beside itself, plays five seconds and says nothing.
play --headless --autoplay --run-ms 5000 2> "$root/stderr" || fail "the installed game exited with $?: $(cat "$root/stderr")"
[ ! -s "$root/stderr" ] || fail "the release game printed on stderr: $(cat "$root/stderr")"
data="$root/home/.local/share/Quillow/Quillow"
[ -f "$data/scores.json" ] || fail "the profile was not saved in $data"

# Pictures are read and written by a library the game opens when it first needs one: a screenshot
# shows that the installed game finds it. Text is drawn in the fonts of Debian's packages.
play --headless --run-ms 600 --screenshot "500:$root/shot.png" 2> "$root/stderr" || fail "the screenshot run failed"
[ -s "$root/shot.png" ] || fail "the installed game saved no screenshot: $(cat "$data/quillow.log" 2>/dev/null)"
! grep -q 'fonts:' "$data/quillow.log" 2>/dev/null || fail "the installed game misses a font: $(grep 'fonts:' "$data/quillow.log")"

# A warning (a script line naming no alert button) goes to the log file, still nothing on stderr.
echo "100 alert Nobody" > "$root/script.txt"
play --headless --script "$root/script.txt" --run-ms 500 2> "$root/stderr" || fail "the scripted run failed"
[ ! -s "$root/stderr" ] || fail "the release game printed on stderr: $(cat "$root/stderr")"
grep -q 'no alert button "Nobody"' "$data/quillow.log" || fail "the warning is not in $data/quillow.log"

# The installed server finds the installed game to verify recordings with (/usr/bin -> /usr/games).
"$root/usr/bin/quillow-server" --help > /dev/null || fail "quillow-server --help failed"
"$root/usr/bin/quillow-server" --port 0 --data-dir "$root/server-data" 2> "$root/server.log" &
server_pid=$!
for _ in $(seq 50); do grep -q 'listening on' "$root/server.log" && break; sleep 0.1; done
kill "$server_pid" 2> /dev/null || true
wait "$server_pid" 2> /dev/null || true
grep -q "recordings replayed by $root/usr/games/quillow" "$root/server.log" ||
    fail "the installed server does not verify with the installed game: $(cat "$root/server.log")"

echo "package-check: $(basename "$game") ($(du -k "$game" | cut -f1) KB) and $(basename "$server")" \
     "($(du -k "$server" | cut -f1) KB) pass lintian, install and play from /; $(($(date +%s) - started)) s"
