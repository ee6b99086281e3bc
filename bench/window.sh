#!/bin/bash
# The window's frame CPU and the frames around a resize, under Xvfb at 1600x1000, the game pinned
# to one core, for one or more builds in turn (so figures of two builds come from the same run):
#
#   bench/window.sh [--core N] [--seconds S] BUILD_DIR [BUILD_DIR ...]
#
# Each build plays the bot for S seconds (default 20) and for 4 s; the difference of the two runs'
# CPU time over the difference of their frames is the CPU a frame without start-up. Two more runs
# resize the window five times each (xdotool) and report the longest gap between frames shown:
# first only wider (the content keeps its scale, only the letterbox changes), then to sizes that
# scale the content too. The builds need the window loop's log (any build but Release).
set -euo pipefail
core=2 seconds=20
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --core) core="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: window.sh [--core N] [--seconds S] BUILD_DIR ..." >&2; exit 2; }
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d /tmp/quillow-window-bench-XXXXXX)"
display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
echo '{"tutorial_single_done": true}' >"$work/profile.json"
echo '{}' >"$work/settings.json"

# One run: prints "<cpu ms> <frames> <longest gap ms>" from the window loop's line.
run() {
  local build="$1" ms="$2" resize="$3" data sizes
  data="$(mktemp -d "$work/data-XXXXXX")"
  DISPLAY="$display" SDL_AUDIODRIVER=dummy taskset -c "$core" "$build/quillow" --device 1600x1000 --seed 1700000000 \
    --autoplay --run-ms "$ms" --profile "$work/profile.json" --settings "$work/settings.json" --data-dir "$data" \
    --assets "$here/assets" 2>"$data/log" &
  local pid=$!
  case "$resize" in
    same) sizes=("1700 1000" "1600 1000" "1800 1000" "1650 1000" "1600 1000") ;;
    new) sizes=("1640 1020" "1600 1000" "1800 1100" "1500 1000" "1600 1000") ;;
    *) sizes=() ;;
  esac
  if [ ${#sizes[@]} -gt 0 ]; then
    sleep 3
    local win=""
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      win="$(DISPLAY="$display" xdotool search --pid "$pid" 2>/dev/null | head -1)" && [ -n "$win" ] && break
      sleep 0.3
    done
    for size in "${sizes[@]}"; do
      # shellcheck disable=SC2086
      DISPLAY="$display" xdotool windowsize "$win" $size
      sleep 1.5
    done
  fi
  wait "$pid"
  local cpu
  cpu="$(awk '/window loop:/ { for (i = 1; i <= NF; ++i) if ($i == "ms" && $(i+1) == "CPU") print $(i-1) }' "$data/log")"
  local frames longest
  frames="$(sed -n 's/.*window loop: \([0-9]*\) frames.*/\1/p' "$data/log")"
  longest="$(sed -n 's/.*(longest \([0-9.]*\) ms).*/\1/p' "$data/log")"
  path="$(sed -n 's/.*drawn by \([a-z]*\).*/\1/p' "$data/log")"
  echo "$cpu $frames $longest $path"
}

printf '%-32s %10s %6s %12s %14s %14s %6s\n' build "ms CPU/fr" fps "longest gap" "resized, same" "resized, new" path
for build in "$@"; do
  build="$(cd "$build" && pwd)"
  read -r cpuL framesL gapL path < <(run "$build" "$((seconds * 1000))" no)
  read -r cpuS framesS _ _ < <(run "$build" 4000 no)
  read -r _ _ gapSame _ < <(run "$build" 14000 same)
  read -r _ _ gapNew _ < <(run "$build" 14000 new)
  per="$(awk -v a="$cpuL" -v fa="$framesL" -v b="$cpuS" -v fb="$framesS" 'BEGIN { printf "%.3f", (a * fa - b * fb) / (fa - fb) }')"
  fps="$(awk -v f="$framesL" -v s="$seconds" 'BEGIN { printf "%.1f", f / s }')"
  printf '%-32s %10s %6s %12s %14s %14s %6s\n' "$build" "$per" "$fps" "$gapL" "$gapSame" "$gapNew" "$path"
done
