#!/usr/bin/env bash
# Every shipped proxy recipe, run with Debian's nginx and HAProxy in front of the real server:
# whatever a visitor writes in Forwarded, X-Forwarded-For or X-Real-IP, the server sees the
# visitor's own address. Through each recipe a visitor cannot read /metrics by posing as
# loopback (or as nobody), and cannot start more sessions than its own address may by posing
# as other addresses. The visitor connects from this machine's own non-loopback address, so
# that the proxy's true word about it is no loopback address either.
#   proxy-recipes.sh <repo> <built program>
set -uo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/local-nginx.sh"
command -v haproxy >/dev/null || { fail "haproxy is not installed (scripts/install-deps.sh)"; finish; }
visitor="$(hostname -I 2>/dev/null | tr ' ' '\n' | grep -E '^[0-9.]+$' | grep -v '^127\.' | head -1)"
[ -n "$visitor" ] || { echo "proxy-recipes: this machine has no IPv4 address but loopback; nothing to check"; exit 0; }
db="$(demo_database)"
# Started by root, nginx's workers would run as nobody, who may not enter the work folder.
[ "$(id -u)" = 0 ] && as_root="user root;" || as_root=""
proxy_pid=""
stop_proxy() {
  [ -z "$proxy_pid" ] || { kill -TERM "$proxy_pid" 2>/dev/null; wait "$proxy_pid" 2>/dev/null; }
  proxy_pid=""
}
trap 'stop_proxy; cleanup' EXIT

forged=("X-Forwarded-For: 127.0.0.1" "X-Real-IP: 127.0.0.1" "Forwarded: for=127.0.0.1" "Forwarded: for=unknown"
        "X-Forwarded-For: garbage" "X-Forwarded-For: 127.0.0.1, 127.0.0.1")

# Through the proxy at $url (curl arguments in $via): the checks every recipe must pass.
visitor_checks() {
  local recipe="$1" header got i
  via+=(--interface "$visitor")
  for header in "" "${forged[@]}"; do
    got="$(curl -sk -o /dev/null -w '%{http_code}' "${via[@]}" ${header:+-H "$header"} "$url/metrics")"
    check "$recipe: /metrics with '${header:-nothing forged}' gives 404 (got $got)" test "$got" = 404
  done
  # Three starts a minute per address: a visitor naming a new address each time is still one.
  for i in 1 2 3 4; do
    got="$(curl -sk -o /dev/null -w '%{http_code}' "${via[@]}" -H "X-Forwarded-For: 198.51.100.$i" \
      -H "X-Real-IP: 198.51.100.$i" -H "Forwarded: for=198.51.100.$i" \
      -X POST -d '{"width":1400,"height":900}' "$url/api/start")"
    expected=200; [ "$i" = 4 ] && expected=429
    check "$recipe: start $i posing as 198.51.100.$i gives $expected (got $got)" test "$got" = "$expected"
  done
  # An open page's live stream passes through as it comes: the version reaches the visitor
  # while the stream is still open (curl stops at the first one; the time limit only guards).
  got="$(timeout 20 curl -skN "${via[@]}" "$url/api/live?v=0" 2>/dev/null | grep -m1 '^data: ')"
  check "$recipe: the live stream passes through (got '$got')" test -n "$got"
}

# The server as the recipes expect it, new for each recipe so that its counts start at nothing.
start_site() {
  start_server QUORVEL_DB_NAME="$db" QUORVEL_DATA_DIR="$work/data" QUORVEL_TRUSTED_PROXIES="127.0.0.1, ::1" \
    QUORVEL_ALLOWED_HOSTS="news.example.org, 127.0.0.1" QUORVEL_STARTS_PER_MINUTE=3
}
wait_for_proxy() {
  for _ in $(seq 100); do
    [ "$(curl -sk -o /dev/null -w '%{http_code}' "${via[@]}" "$url/healthz")" = 200 ] && return 0
    sleep 0.1
  done
  fail "$1 did not start"; cat "$work"/*.log 2>/dev/null | tail -20
  return 1
}
fill_ports() { sed -e "s/@PROXY_PORT@/$proxy_port/" -e "s/@PORT_A1@/$port/g" -e "s/@PORT_B2@/$port/g" "$1"; }
nginx_main() {  # folder: the main configuration around a part of an http block (stdin)
  mkdir -p "$1/tmp"
  { echo "$as_root pid $1/nginx.pid; error_log $1/error.log; worker_processes 1; daemon off;"
    echo "events { worker_connections 256; }"
    echo "http { access_log off; client_body_temp_path $1/tmp/body; proxy_temp_path $1/tmp/proxy;"
    echo "fastcgi_temp_path $1/tmp/fastcgi; uwsgi_temp_path $1/tmp/uwsgi; scgi_temp_path $1/tmp/scgi;"
    cat; echo "}"; } >"$1/nginx.conf"
}

# ---- deploy/nginx.conf: one server, TLS ----
start_site
https_port="$(free_port)" http_port="$(free_port)"
local_nginx "$repo" "$work/single" "$port" "$https_port" "$http_port" || fail "openssl could not make a certificate"
sed -i "s/^worker_processes 1;/$as_root worker_processes 1; daemon off;/" "$work/single/nginx.conf"
nginx -p "$work/single" -c "$work/single/nginx.conf" >"$work/single.log" 2>&1 &
proxy_pid=$!
url="https://127.0.0.1:$https_port" via=(-H "Host: news.example.org")
wait_for_proxy "nginx (deploy/nginx.conf)" && visitor_checks "deploy/nginx.conf"
stop_proxy; stop_server

# ---- deploy/cluster-nginx.conf ----
start_site
proxy_port="$(free_port)"
fill_ports "$repo/deploy/cluster-nginx.conf" | nginx_main "$work/cluster"
nginx -p "$work/cluster" -c "$work/cluster/nginx.conf" >"$work/cluster.log" 2>&1 &
proxy_pid=$!
url="http://127.0.0.1:$proxy_port" via=(-H "Host: news.example.org")
wait_for_proxy "nginx (deploy/cluster-nginx.conf)" && visitor_checks "deploy/cluster-nginx.conf"
stop_proxy; stop_server

# ---- deploy/cluster-haproxy.cfg ----
start_site
proxy_port="$(free_port)"
fill_ports "$repo/deploy/cluster-haproxy.cfg" >"$work/haproxy.cfg"
check "haproxy -c accepts deploy/cluster-haproxy.cfg" haproxy -c -q -f "$work/haproxy.cfg"
haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
proxy_pid=$!
url="http://127.0.0.1:$proxy_port" via=(-H "Host: news.example.org")
wait_for_proxy "haproxy (deploy/cluster-haproxy.cfg)" && visitor_checks "deploy/cluster-haproxy.cfg"
stop_proxy; stop_server

finish
