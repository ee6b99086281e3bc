#!/usr/bin/env bash
# Benchmarks of the browser build beside the native game, in one run (figures, not tests):
#   tools/web-bench.sh [SHOTS_DIR]
# Serves build-web/ with build/server/quillow-server (or QUILLOW_SERVER) on a free loopback port,
# measures it in headless chromium (web/bench/measure.mjs), then plays the native game
# (build/quillow, or QUILLOW_GAME) with the built-in player in a window under Xvfb at the same
# two pixel sizes and prints its own frame figures. QUILLOW_BENCH=download,cold,frames,shots
# picks the browser's parts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
web=${QUILLOW_WEB_BUILD:-$root/build-web}
server=${QUILLOW_SERVER:-$root/build/server/quillow-server}
game=${QUILLOW_GAME:-$root/build/quillow}
shots=${1:-}
[ -f "$web/quillow.wasm" ] || { echo "web-bench: no browser build in $web (tools/web.sh)"; exit 1; }
[ -x "$server" ] && [ -x "$game" ] || { echo "web-bench: build $server and $game first"; exit 1; }
[ -d "$root/web/tests/node_modules/puppeteer-core" ] || npm ci --prefix "$root/web/tests" --no-audit --no-fund
[ -n "$shots" ] && mkdir -p "$shots"

tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT

port=$((20000 + RANDOM % 20000))
"$server" --web "$web" --port "$port" --data-dir "$tmp/server" >"$tmp/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.1
done
echo "== browser (headless chromium, served by quillow-server --web)"
node "$root/web/bench/measure.mjs" "http://127.0.0.1:$port/" "$shots"

echo "== native (window under Xvfb, built-in player, same sizes)"
# Xvfb picks a free display itself (a display number taken by someone else's X server left a run
# without native figures).
Xvfb -displayfd 3 -screen 0 2600x1400x24 3>"$tmp/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$tmp/display" ] && break
    sleep 0.1
done
display=:$(head -1 "$tmp/display")
# Each size twice, for 8 s and for 18 s: the difference is the frames from 8 s to 18 s, the same
# stretch of the same game as the browser's figure (the first frames load pictures and glyphs).
# The phone sizes play the phones' branch, as the touch-first page does (the splash first).
native() {
    rm -rf "$tmp/data-$1" && mkdir -p "$tmp/data-$1"
    DISPLAY=$display "$game" --device "$1" --platform "$3" --autoplay --run-ms "$2" --seed 1700000000 \
        --data-dir "$tmp/data-$1" 2>&1 | grep -o "window loop: .*" || true
}
for size in 844x390 2532x1170 1600x1000; do
    platform=Android
    [ "$size" = 1600x1000 ] && platform=Win
    short=$(native "$size" 8000 "$platform")
    long=$(native "$size" 18000 "$platform")
    echo "$size: $long"
    # "window loop: N frames in S s (F fps), C ms CPU a frame, ..."
    awk -v s="$short" -v l="$long" -v size="$size" 'BEGIN {
        split(s, a, " "); split(l, b, " ");
        if (b[6] + 0 <= a[6] + 0 || a[10] == "") exit;
        printf "%s: from 8 s to 18 s: %d frames, %.2f ms CPU a frame\n", size, b[3] - a[3],
            (b[3] * b[10] - a[3] * a[10]) / (b[3] - a[3]) }'
done
