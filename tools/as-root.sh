#!/bin/sh
# Runs its arguments as root: as they are when you are root (a fresh machine often has no sudo),
# through sudo otherwise. Example: tools/as-root.sh apt install ./build-rel/quillow_1.0.0_amd64.deb
set -eu
[ "$#" -gt 0 ] || { echo "usage: $0 COMMAND [ARGUMENT ...]" >&2; exit 2; }
if [ "$(id -u)" -eq 0 ]; then
    exec "$@"
fi
if ! command -v sudo > /dev/null 2>&1; then
    echo "as-root: '$*' needs root; run it as root, or install sudo (apt-get install sudo) and add yourself to group sudo" >&2
    exit 1
fi
exec sudo -- "$@"
