#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it in a window.
# Extra arguments go to the game (for example: --platform Android).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLOW_TESTS=OFF
cmake --build build -j"$(nproc)"
if [ -x build/quillow ]; then
  exec ./build/quillow "$@"
else
  echo "Built: $(ls build/*.a 2>/dev/null | tr '\n' ' ') (the game binary is not part of this build yet)"
fi
