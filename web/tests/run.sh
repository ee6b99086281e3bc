#!/usr/bin/env bash
# The browser tests: builds the browser game (tools/web.sh, its libraries cached) and uses the
# native game and server of build-test/ (tools/test.sh builds them first), installs puppeteer-core
# into web/tests/node_modules at the lock's versions, and runs web/tests/*.test.mjs in chromium.
set -euo pipefail
cd "$(dirname "$0")/../.."
./tools/web.sh
command -v chromium > /dev/null || ./tools/as-root.sh env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends chromium
command -v compare > /dev/null || ./tools/as-root.sh env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends imagemagick
[ -d web/tests/node_modules/puppeteer-core ] || npm ci --prefix web/tests --no-audit --no-fund
export QUILLOW_WEB_BUILD=${QUILLOW_WEB_BUILD:-$PWD/build-web}
export QUILLOW_SERVER=${QUILLOW_SERVER:-$PWD/build-test/server/quillow-server}
export QUILLOW_GAME=${QUILLOW_GAME:-$PWD/build-test/quillow}
cd web/tests && node --test --test-concurrency=1 .
