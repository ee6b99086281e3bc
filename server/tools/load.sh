#!/usr/bin/env bash
# Load figures for the score server on loopback, each beside nginx answering a fixed body in the
# same run: pure rank counts and a create-then-count mix with wrk, then both again with 1,000 idle
# keep-alive connections held, then rank counts while four logins are in flight.
# Needs wrk, nginx and python3 (apt-get install wrk nginx-light).
# Usage: server/tools/load.sh PATH/TO/quillow-server [seconds] [connections] [io-threads]
# With QUILLOW_LOAD_POSTGRES=1 the server stores into a throwaway PostgreSQL cluster made in the
# work folder (commits not waited for on disk, as SQLite's WAL with synchronous=NORMAL; run as
# "nobody" when started as root) instead of SQLite.
# With QUILLOW_LOAD_BENCH=PATH/TO/bench_server_rank it then measures, in process, rank counts and
# lookups by name at 1,000,000 records, on SQLite and on PostgreSQL (a database of its own in a
# throwaway cluster, made for it when the load itself ran on SQLite).
# With QUILLOW_LOAD_MIXES=N it runs instead N create-then-count runs in a row on its one server
# (the database growing from run to run), each after a run of nginx, and tells the size of the
# database (and of the SQLite WAL) after each; QUILLOW_LOAD_IDLE=1 holds the 1,000 idle keep-alive
# connections on both throughout.
set -euo pipefail
server=${1:?path to quillow-server}
seconds=${2:-10}
connections=${3:-50}
threads=${4:-4}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
chmod 755 "$work"
port=$((20000 + RANDOM % 12000))  # below the ephemeral range
nginx_port=$((port + 1))
key=$(python3 -c 'import uuid; print(uuid.uuid4())')
pids=()
pg_stop=
cleanup_pg() { if [ -n "$pg_stop" ]; then $pg_stop > /dev/null 2>&1 || true; fi; }
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done  # the server ends before its database
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  cleanup_pg
  rm -rf "$work"
}
trap cleanup EXIT

# The baseline: nginx on loopback with as many workers as the server has I/O threads.
cat > "$work/nginx.conf" <<CONF
worker_processes $threads;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work;
  proxy_temp_path $work;
  fastcgi_temp_path $work;
  uwsgi_temp_path $work;
  scgi_temp_path $work;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type application/json; return 200 '{"result":17}'; }
  }
}
CONF
nginx -c "$work/nginx.conf"

# A throwaway cluster in the work folder, listening on a unix socket only.
pg_conn=
start_pg() {
  pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
  as=()
  if [ "$(id -u)" = 0 ]; then chown nobody "$work"; as=(runuser -u nobody --); fi
  "${as[@]}" "$pg_bin/initdb" --no-sync --auth=trust -U quillow -E UTF8 -D "$work/pg" > /dev/null
  "${as[@]}" "$pg_bin/pg_ctl" -w -D "$work/pg" -l "$work/pg.log" \
    -o "-p $((port + 2)) -k $work -c listen_addresses='' -c synchronous_commit=off -c max_connections=50" start > /dev/null
  pg_stop="${as[*]} $pg_bin/pg_ctl -w -D $work/pg -m immediate stop"
  pg_conn="host=$work port=$((port + 2)) user=quillow"
}

database=()
if [ "${QUILLOW_LOAD_POSTGRES:-}" = 1 ]; then
  start_pg
  database=(--database "$pg_conn dbname=postgres")
  echo "== storing into PostgreSQL ($("$pg_bin/postgres" --version))"
fi
# QUILLOW_LOAD_SERVER_ARGS: more options for the server (say --sqlite-sync normal).
# shellcheck disable=SC2086
"$server" --port "$port" --data-dir "$work/data" --app-id quillow --api-key "$key" --quiet --threads "$threads" \
  "${database[@]}" ${QUILLOW_LOAD_SERVER_ARGS:-} &
pids+=($!)
for _ in $(seq 100); do (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && break; sleep 0.1; done
export QUILLOW_API_KEY=$key QUILLOW_APP_ID=quillow
run() { wrk -t 2 -c "$connections" -d "${seconds}s" "$@" | tail -1; }
measure() {
  echo "   nginx, fixed body:  $(run -s "$here/plain.lua" "http://127.0.0.1:$nginx_port/")"
  echo "   rank counts:        $(run -s "$here/count.lua" "http://127.0.0.1:$port")"
  echo "   create-then-count:  $(run -s "$here/create_count.lua" "http://127.0.0.1:$port")"
}

hold_idle() {
  python3 "$here/idle_connections.py" "$port" 1000 quillow "$key" > /dev/null &
  pids+=($!)
  python3 "$here/idle_connections.py" "$nginx_port" 1000 quillow "$key" > /dev/null &
  pids+=($!)
  sleep 3
}

if [ -n "${QUILLOW_LOAD_MIXES:-}" ]; then
  size() {
    if [ -n "$pg_conn" ]; then
      local bytes
      bytes=$("$pg_bin/psql" "$pg_conn dbname=postgres" -Atc 'SELECT pg_database_size(current_database())')
      echo "database $((bytes / 1048576)) MiB"
    else
      local wal=0
      [ -f "$work/data/scores.sqlite-wal" ] && wal=$(stat -c %s "$work/data/scores.sqlite-wal")
      echo "database $(($(stat -c %s "$work/data/scores.sqlite") / 1048576)) MiB, WAL $((wal / 1048576)) MiB"
    fi
  }
  idle=
  if [ "${QUILLOW_LOAD_IDLE:-}" = 1 ]; then hold_idle; idle=", 1,000 idle keep-alive connections held on each"; fi
  echo "== $QUILLOW_LOAD_MIXES create-then-count runs in a row on one server, $connections connections$idle, ${seconds}s each"
  for i in $(seq "$QUILLOW_LOAD_MIXES"); do
    echo "   nginx, fixed body:  $(run -s "$here/plain.lua" "http://127.0.0.1:$nginx_port/")"
    echo "   create-then-count:  $(run -s "$here/create_count.lua" "http://127.0.0.1:$port")  ($(size))"
  done
  exit 0
fi

echo "== $connections connections, ${seconds}s each, $threads I/O threads"
measure

hold_idle
echo "== the same with 1,000 idle keep-alive connections held on each"
measure

python3 "$here/logins.py" "$port" 4 quillow "$key" > /dev/null &
pids+=($!)
sleep 2
echo "== rank counts while four logins are in flight"
echo "   rank counts:        $(run -s "$here/count.lua" "http://127.0.0.1:$port")"

if [ -n "${QUILLOW_LOAD_BENCH:-}" ]; then
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pids=()
  [ -n "$pg_conn" ] || start_pg
  "$pg_bin/psql" "$pg_conn dbname=postgres" -qc 'CREATE DATABASE bench'
  echo "== in process, 1,000,000 records: median and p99 per query (SQLite, then PostgreSQL)"
  QUILLOW_BENCH_PG="$pg_conn dbname=bench" "$QUILLOW_LOAD_BENCH" --benchmark_filter='/1000000/' 2>&1 |
    grep -E '^(RankBy|ByName)' | sed 's/^/   /'
fi
