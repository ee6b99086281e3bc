#!/usr/bin/env bash
# Installs what the game needs (only that: no test or server packages), builds the game alone and
# starts it in a window. Extra arguments go to the game (for example: --platform Android).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh game
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLOW_TESTS=OFF -DQUILLOW_BENCH=OFF -DQUILLOW_SERVER=OFF
cmake --build build -j"$(nproc)" --target quillow
exec ./build/quillow "$@"
