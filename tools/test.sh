#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs the
# whole test suite through CTest, then builds, installs and plays the Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
# Every C++ file of ours in the repository's format (third_party/ keeps its own).
git ls-files -z '*.cpp' '*.h' ':!:third_party/' | xargs -0 clang-format --dry-run -Werror
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DQUILLOW_SANITIZE=ON -DQUILLOW_BENCH=OFF
cmake --build build-test -j"$(nproc)"
if [ -x tools/check-assets.sh ]; then ./tools/check-assets.sh; fi
(cd build-test && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ctest --output-on-failure -j"$(nproc)" --timeout 600)
# The browser build (tools/web.sh, its libraries cached outside the tree) in headless chromium,
# against the native game and server just built.
./web/tests/run.sh
# The Release build as a Debian package, installed into a temporary root and played from /.
./tools/package-check.sh
# The suite once more against that Release build (no asserts, warnings to the log file, the
# optimiser): its tests are built into it, and its binaries find the assets in the source tree for
# the tests that run them (the one generated file that says where is rebuilt; the package is made).
rel_started=$(date +%s)
cmake -S . -B build-rel -DQUILLOW_TESTS=ON -DQUILLOW_FIND_BUILD_TREE=ON > /dev/null
cmake --build build-rel -j"$(nproc)"
(cd build-rel && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ctest --output-on-failure -j"$(nproc)" --timeout 600)
echo "test.sh: the Release build's tests took $(($(date +%s) - rel_started)) s"
