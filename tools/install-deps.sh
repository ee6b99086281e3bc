#!/usr/bin/env bash
# Installs the Debian packages the game, its tests and the score server need.
# Idempotent: apt-get runs only when something is missing.
# Box2D is not among them: it is built from third_party/box2d.
set -euo pipefail

packages=(
  build-essential cmake pkg-config dpkg-dev file
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libsdl2-mixer-dev
  nlohmann-json3-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libboost-dev libboost-system-dev libsqlite3-dev libpq-dev libsodium-dev
  libgeoip-dev geoip-database postgresql
  iso-codes xvfb clang-format git
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
