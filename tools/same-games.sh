#!/bin/bash
# Plays a fixed set of headless games (scripted, colour mode, the bot, a game lost on purpose, the
# tutorial, Android on a dense screen) and compares the sha256 of every trace, picture and profile
# dump with tools/same-games/expected.sha256. A change that should draw, play and save exactly as
# before must leave every line the same.
#
#   tools/same-games.sh BUILD_DIR            compare (exit 1 and the differing files when not the same)
#   tools/same-games.sh BUILD_DIR --record   write the expected sums anew
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
games="$here/same-games"
build="$(cd "${1:?usage: same-games.sh BUILD_DIR [--record]}" && pwd)"
game="$build/quillow"
[ -x "$game" ] || { echo "no game binary at $game" >&2; exit 2; }
out="$(mktemp -d /tmp/quillow-same-games-XXXXXX)"
trap '[ -n "${KEEP:-}" ] || rm -rf "$out"' EXIT

# name | flags (the data folder, the settings without a server and the seed are added)
runs=(
  "scripted|--profile $games/tutorial-done.json --script $games/scripted.txt --run-ms 12500"
  "colour|--profile $games/colour.json --autoplay --script $games/colour.txt --run-ms 76000"
  "bot|--profile $games/tutorial-done.json --autoplay --script $games/shots.txt --run-ms 61000"
  "lose|--profile $games/tutorial-done.json --script $games/lose.txt --run-ms 61000"
  "tutorial|--autoplay --script $games/shots.txt --run-ms 61000"
  "android|--platform Android --device 2400x1600 --profile $games/tutorial-done.json --script $games/android.txt --run-ms 46000"
)
pids=()
for r in "${runs[@]}"; do
  name="${r%%|*}" flags="${r#*|}"
  mkdir -p "$out/$name"
  # shellcheck disable=SC2086
  (cd "$out/$name" && "$game" --headless --seed 1700000000 --data-dir data --settings "$games/settings.json" \
     --assets "$here/../assets" --trace trace.jsonl $flags >log.txt 2>&1 || echo "exit $?" >>log.txt) &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
for r in "${runs[@]}"; do
  name="${r%%|*}"
  if grep -q '^exit ' "$out/$name/log.txt"; then echo "$name did not run:" >&2; cat "$out/$name/log.txt" >&2; exit 2; fi
done
sums="$out/sums"
(cd "$out" && find . -path '*/data' -prune -o -type f \( -name '*.jsonl' -o -name '*.png' -o -name 'p-*.json' \) -print |
  sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum) >"$sums"
if [ "${2:-}" = "--record" ]; then
  cp "$sums" "$games/expected.sha256"
  echo "recorded $(wc -l <"$sums") files in $games/expected.sha256"
  exit 0
fi
if diff -u "$games/expected.sha256" "$sums"; then
  echo "same games: all $(wc -l <"$sums") files the same"
else
  echo "same games: files differ (above)" >&2
  exit 1
fi
