#!/usr/bin/env bash
# The browser build: ./tools/web.sh builds build-web/ (index.html, quillow.js, quillow.wasm and the
# game's files); ./tools/web.sh --serve [server options] then serves it with the score server, the
# page and the API on one origin.
#
# Everything comes from Debian: the emscripten package, and SDL2, SDL2_image, SDL2_mixer, SDL2_ttf
# and FreeType built for WebAssembly from Debian's source packages of the versions this release
# ships. Those libraries are built once into a cache folder outside the tree named by their
# versions (QUILLOW_WEB_CACHE, default ~/.cache/quillow-web): a second run rebuilds none of them.
# The system's apt configuration is left alone: the source lists live in the cache folder too.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${QUILLOW_WEB_BUILD:-$root/build-web}
cache_root=${QUILLOW_WEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillow-web}
jobs=${QUILLOW_JOBS:-$(nproc)}
[ "$jobs" -gt 6 ] && jobs=6
# The machine's node may not be Debian's, and then lacks Debian's module folder (emcc's optimiser
# needs acorn from there).
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

say() { echo "web.sh: $*"; }

if [ "${1:-}" = "--serve" ]; then
    shift
    [ -f "$out/quillow.wasm" ] || { say "no browser build in $out: run ./tools/web.sh first"; exit 1; }
    server=${QUILLOW_SERVER_BIN:-}
    for s in "$root/build/server/quillow-server" "$root/build-rel/server/quillow-server" \
        "$(command -v quillow-server || true)"; do
        [ -z "$server" ] && [ -n "$s" ] && [ -x "$s" ] && server=$s
    done
    [ -n "$server" ] || { say "no quillow-server built (cmake --build build --target quillow-server)"; exit 1; }
    say "serving $out with $server $*"
    exec "$server" --web "$out" "$@"
fi
[ $# -eq 0 ] || { echo "usage: tools/web.sh [--serve [quillow-server options]]" >&2; exit 2; }

# --- 1. Packages -------------------------------------------------------------------------------
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
packages=(emscripten cmake dpkg-dev nlohmann-json3-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# --- 2. The libraries' versions: the ones this Debian release ships ---------------------------
candidate() { apt-cache policy "$1" | awk '/Candidate:/ { print $2 }'; }
sources=(libsdl2 libsdl2-image libsdl2-mixer libsdl2-ttf freetype)
binaries=(libsdl2-dev libsdl2-image-dev libsdl2-mixer-dev libsdl2-ttf-dev libfreetype-dev)
versions=()
for i in "${!sources[@]}"; do
    v=$(candidate "${binaries[$i]}")
    [ -n "$v" ] && [ "$v" != "(none)" ] || { say "apt knows no version of ${binaries[$i]} (run apt-get update)"; exit 1; }
    versions+=("$v")
done
emver=$(dpkg-query -W -f='${Version}' emscripten)
# Bump the recipe number when the way the libraries are built below changes.
recipe=1
key="r$recipe-em$emver"
for i in "${!sources[@]}"; do key="$key-${sources[$i]}_${versions[$i]}"; done
prefix_dir=$cache_root/$key
prefix=$prefix_dir/prefix

# --- 3. The libraries, built once -------------------------------------------------------------
build_libraries() {
    local work=$prefix_dir/work apt=$cache_root/apt
    rm -rf "$work" "$prefix"
    mkdir -p "$work" "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
    # Debian's source lists for this release, in a configuration of our own: the system's apt
    # sources, lists and caches are not changed.
    local suite
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    cat >"$apt/sources.list.d/debian-src.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    local apto=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/sources.list.d"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o APT::Sandbox::User=root)
    say "Debian's source lists go to $apt (the system's apt configuration is not changed)"
    apt-get "${apto[@]}" -qq update
    local want=()
    for i in "${!sources[@]}"; do want+=("${sources[$i]}=${versions[$i]}"); done
    (cd "$work" && apt-get "${apto[@]}" -qq source "${want[@]}" >/dev/null)

    local src
    src() { find "$work" -maxdepth 1 -type d -name "$1-[0-9]*" | head -1; }
    local common=(-G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DBUILD_SHARED_LIBS=OFF
        -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_PREFIX_PATH="$prefix")
    lib() {  # name, source folder, options...
        local name=$1 dir=$2
        shift 2
        say "building $name"
        emcmake cmake -S "$dir" -B "$work/build-$name" "${common[@]}" "$@" >"$work/$name.log" 2>&1 &&
            cmake --build "$work/build-$name" -j"$jobs" >>"$work/$name.log" 2>&1 &&
            cmake --install "$work/build-$name" >>"$work/$name.log" 2>&1 ||
            { tail -30 "$work/$name.log"; say "building $name failed (log: $work/$name.log)"; exit 1; }
    }
    lib sdl2 "$(src libsdl2)" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
    lib freetype "$(src freetype)" -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
        -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
    local sdl=(-DSDL2_DIR="$prefix/lib/cmake/SDL2")
    lib sdl2-ttf "$(src libsdl2-ttf)" "${sdl[@]}" -DSDL2TTF_HARFBUZZ=OFF -DSDL2TTF_VENDORED=OFF \
        -DSDL2TTF_SAMPLES=OFF -DFREETYPE_LIBRARY="$prefix/lib/libfreetype.a" \
        -DFREETYPE_INCLUDE_DIRS="$prefix/include/freetype2"
    local img=(-DSDL2IMAGE_BACKEND_STB=ON -DSDL2IMAGE_SAMPLES=OFF -DSDL2IMAGE_VENDORED=OFF -DSDL2IMAGE_PNG=ON)
    for f in AVIF BMP GIF JPG JXL LBM PCX PNM QOI SVG TGA TIF WEBP XCF XPM XV; do img+=("-DSDL2IMAGE_$f=OFF"); done
    lib sdl2-image "$(src libsdl2-image)" "${sdl[@]}" "${img[@]}"
    lib sdl2-mixer "$(src libsdl2-mixer)" "${sdl[@]}" -DSDL2MIXER_SAMPLES=OFF -DSDL2MIXER_VENDORED=OFF \
        -DSDL2MIXER_CMD=OFF -DSDL2MIXER_FLAC=OFF -DSDL2MIXER_MOD=OFF -DSDL2MIXER_MIDI=OFF \
        -DSDL2MIXER_OPUS=OFF -DSDL2MIXER_VORBIS=OFF -DSDL2MIXER_MP3=ON -DSDL2MIXER_MP3_DRMP3=ON \
        -DSDL2MIXER_MP3_MPG123=OFF -DSDL2MIXER_WAVE=ON
    printf '%s\n' "emscripten $emver" "${want[@]}" >"$prefix/versions.txt"
    rm -rf "$work"
}
if [ -f "$prefix/versions.txt" ]; then
    say "libraries from $prefix_dir (built before)"
else
    build_libraries
fi

# --- 4. The game -------------------------------------------------------------------------------
# The page's files land in $out alone (what the server serves); CMake's own tree is $out/.cmake,
# which a server leaves alone as a hidden folder. An older build-web that was the CMake tree itself
# goes first.
[ -f "$out/CMakeCache.txt" ] && rm -rf "$out"
mkdir -p "$out"
say "building the game into $out"
emcmake cmake -S "$root" -B "$out/.cmake" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DQUILLOW_WEB_SITE="$out" \
    -DCMAKE_CXX_FLAGS_RELEASE="${QUILLOW_WEB_OPT:--O2} -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="${QUILLOW_WEB_OPT:--O2} -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS_RELEASE="${QUILLOW_WEB_OPT:--O2}" -DQUILLOW_WEB_PREFIX="$prefix" -DQUILLOW_TESTS=OFF -DQUILLOW_BENCH=OFF -DQUILLOW_SERVER=OFF \
    -DQUILLOW_FIND_BUILD_TREE=OFF >/dev/null || exit 1
cmake --build "$out/.cmake" --target quillow quillow_web_files -j"$jobs"
say "done: $out/index.html (./tools/web.sh --serve to play it)"
