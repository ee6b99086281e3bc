#!/usr/bin/env bash
# Load figures for the score server on loopback: a create-then-count mix with wrk, then the same
# with 1,000 extra idle keep-alive connections open. Needs wrk (apt-get install wrk) and python3.
# Usage: server/tools/load.sh PATH/TO/quillow-server [seconds] [connections]
set -euo pipefail
server=${1:?path to quillow-server}
seconds=${2:-10}
connections=${3:-50}
here=$(cd "$(dirname "$0")" && pwd)
data=$(mktemp -d)
port=$((20000 + RANDOM % 20000))
key=$(python3 -c 'import uuid; print(uuid.uuid4())')
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$data"; }
trap cleanup EXIT

"$server" --port "$port" --data-dir "$data" --app-id quillow --api-key "$key" --quiet --threads 2 --workers 2 &
pids+=($!)
sleep 1
export QUILLOW_API_KEY=$key QUILLOW_APP_ID=quillow

echo "== create-then-count, $connections connections, ${seconds}s"
wrk -t 2 -c "$connections" -d "${seconds}s" -s "$here/create_count.lua" "http://127.0.0.1:$port" | tail -1

python3 "$here/idle_connections.py" "$port" 1000 quillow "$key" &
pids+=($!)
sleep 3
echo "== the same with 1,000 idle keep-alive connections open"
wrk -t 2 -c "$connections" -d "${seconds}s" -s "$here/create_count.lua" "http://127.0.0.1:$port" | tail -1
