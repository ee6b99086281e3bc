#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over the given source folders (default: every
# folder of the game, the engine and the server) and prints the findings with a count per check.
# Exits 1 when there is a finding. Uses its own configured build folder (build-tidy): only the
# generated headers are built there.
#   tools/tidy.sh                 # everything
#   tools/tidy.sh engine online   # some folders
#   JOBS=4 tools/tidy.sh engine
set -euo pipefail
cd "$(dirname "$0")/.."
command -v run-clang-tidy >/dev/null || { echo "tidy: run-clang-tidy not found (apt-get install clang-tidy)" >&2; exit 2; }
folders=("$@")
[ ${#folders[@]} -eq 0 ] && folders=(engine online app scenes game progress video server)
build=build-tidy
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQUILLOW_BENCH=OFF -DQUILLOW_TESTS=OFF >/dev/null
cmake --build "$build" --target quillow_build_id >/dev/null
regex=""
for f in "${folders[@]}"; do
  [ -d "$f" ] || { echo "tidy: no folder $f" >&2; exit 2; }
  regex+="${regex:+|}$PWD/$f/"
done
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# GCC-only warning flags in the compile commands mean nothing to clang: let it ignore them.
run-clang-tidy -quiet -p "$build" -j "${JOBS:-4}" -extra-arg=-Wno-unknown-warning-option "($regex).*\.cpp$" \
  >"$out" 2>/dev/null || true
# One line per finding in the chosen folders (a finding in a header shows once however many files
# include it).
# Headers reached through a layer's include root are named by their place in the tree.
findings=$(sed -E 's/\x1b\[[0-9;]*m//g' "$out" | grep -E '^/.*: (warning|error): .*\[[a-z0-9.,-]+\]$' |
  sed -E "s|^$PWD/$build/layers/[A-Z_]+/|$PWD/|" | grep -E "^($regex)" | sort -u || true)
if [ -z "$findings" ]; then
  echo "tidy: clean (${folders[*]})"
  exit 0
fi
echo "$findings"
echo
echo "tidy: findings by check (${folders[*]}):"
echo "$findings" | sed -E 's/.*\[([a-z0-9.,-]+)\]$/\1/' | sort | uniq -c | sort -rn
echo "tidy: findings by folder:"
echo "$findings" | sed -E "s|^$PWD/([^/]+)/.*|\1|" | sort | uniq -c | sort -rn
exit 1
