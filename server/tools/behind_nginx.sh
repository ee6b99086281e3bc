#!/usr/bin/env bash
# The score server behind nginx terminating TLS, on loopback: the deployment docs/server.md
# describes, checked end to end. Starts nginx (self-signed certificate in a temp folder) in front
# of quillow-server --trusted-proxy 127.0.0.1; clients connect to nginx from their own loopback
# addresses (127.0.0.2, ...; --rate-limit-loopback holds them to the limits like remote ones). Each
# is held to its own rate limit, by the address nginx appends to X-Forwarded-For (one it forges
# itself in front changes nothing); without --trusted-proxy they all share the proxy's.
#   server/tools/behind_nginx.sh build/server/quillow-server
set -euo pipefail
server=${1:?usage: behind_nginx.sh path/to/quillow-server}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
api_port=$(free_port)
tls_port=$(free_port)
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout "$work/key.pem" \
  -out "$work/cert.pem" 2> /dev/null
mkdir -p "$work/nginx"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  upstream quillow { server 127.0.0.1:$api_port; keepalive 32; }
  server {
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    client_max_body_size 400k;
    location / {
      proxy_pass http://quillow;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$host;
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
      proxy_set_header X-Forwarded-Proto https;
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)

run_server() {
  "$server" --port "$api_port" --data-dir "$work/data" --verifier off --app-id behind --api-key k \
    --rate-limit 1 --rate-burst 3 --rate-limit-loopback --quiet "$@" &
  pids+=($!)
  # (asked from an address of its own, so that the probe spends no client's token)
  for _ in $(seq 50); do curl -s --interface 127.0.0.99 -o /dev/null "http://127.0.0.1:$api_port/" && return; sleep 0.1; done
}
count() {  # status of one rank count through nginx from client address $1, with X-Forwarded-For $2
  curl -sk --interface "$1" -o /dev/null -w '%{http_code}' "https://127.0.0.1:$tls_port/1/code/leaderboard" \
    -H 'X-Halvern-APP-ID: behind' -H 'X-Halvern-API-KEY: k' ${2:+-H "X-Forwarded-For: $2"} \
    -d '{"action":"getObjectCount","scoreDB":"Score","query":{}}'
}
five() { local out=""; for _ in 1 2 3 4 5; do out+="$(count "$@") "; done; echo "$out"; }

run_server --trusted-proxy 127.0.0.1
echo "with --trusted-proxy 127.0.0.1 (each client: a burst of 3, then 1 a second)"
a=$(five 127.0.0.2); echo "  client 127.0.0.2:                         $a"
b=$(five 127.0.0.3); echo "  client 127.0.0.3:                         $b"
c=$(five 127.0.0.4 "198.51.100.$RANDOM"); echo "  client 127.0.0.4 forging X-Forwarded-For: $c"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'
sleep 4  # the buckets of a new server start full anyway
run_server
echo "without it (every client is the proxy)"
d=$(five 127.0.0.2); echo "  client 127.0.0.2: $d"
e=$(five 127.0.0.3); echo "  client 127.0.0.3: $e"
limited="200 200 200 429 429 "
[[ "$a" == "$limited" && "$b" == "$limited" && "$c" == "$limited" && "$d" == "$limited" && "$e" == "429 429 429 429 429 " ]] \
  && echo "as expected" || { echo "UNEXPECTED"; exit 1; }
