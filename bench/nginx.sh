#!/usr/bin/env bash
# Requests per second through nginx to one instance, as deployed: deploy/nginx.conf (TLS,
# keep-alive to the server, its cache) in front of build/quorvel with a private MariaDB and the
# demo site, wrk on loopback; beside each figure, the same path asked of the server directly.
#   bench/nginx.sh [seconds=10] [connections=32]
# Prints a Markdown table. Builds build/quorvel if missing; needs wrk and nginx.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
seconds="${1:-10}" connections="${2:-32}"
command -v wrk >/dev/null && [ -x /usr/sbin/nginx ] || { echo "bench/nginx.sh needs wrk and nginx (apt-get install wrk nginx-light)" >&2; exit 1; }
[ -x build/quorvel ] || scripts/build.sh --target quorvel startfolder >/dev/null
. tests/service/local-nginx.sh

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-nginx-bench.XXXXXX")"
chmod 0755 "$work"  # nginx's workers (nobody, when started as root) keep their cache below it
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || { kill -TERM "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
  [ -s "$work/nginx/nginx.pid" ] && kill -QUIT "$(cat "$work/nginx/nginx.pid")" 2>/dev/null && sleep 0.3
  scripts/db.sh stop "$work/db" >/dev/null 2>&1 || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

db_port="$(scripts/free-port.sh)" server_port="$(scripts/free-port.sh)"
https_port="$(scripts/free-port.sh)" http_port="$(scripts/free-port.sh)"
scripts/db.sh start "$work/db" "$db_port" >/dev/null
# Every wrk connection comes from loopback: the per-client limits are for visitors.
QUORVEL_DB_HOST=127.0.0.1 QUORVEL_DB_PORT="$db_port" QUORVEL_HTTP_ADDRESS=127.0.0.1 QUORVEL_HTTP_PORT="$server_port" \
QUORVEL_DATA_DIR="$work/data" QUORVEL_TRUSTED_PROXIES="127.0.0.1, ::1" QUORVEL_ALLOWED_HOSTS="news.example.org, 127.0.0.1" \
QUORVEL_OPEN_BROWSER=0 QUORVEL_CONNECTIONS_PER_CLIENT=0 QUORVEL_SESSIONS_PER_CLIENT=0 QUORVEL_STARTS_PER_MINUTE=0 \
  build/quorvel >"$work/server.log" 2>&1 &
server_pid=$!
until curl -sf -o /dev/null "http://127.0.0.1:$server_port/healthz"; do
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done
local_nginx "$repo" "$work/nginx" "$server_port" "$https_port" "$http_port"
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"

rate() {  # url [header]: requests per second, and non-2xx/3xx answers
  local out
  out="$(wrk -t2 -c"$connections" -d"${seconds}s" -H "Host: news.example.org" "$1")"
  local rps errors
  rps="$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' <<<"$out")"
  errors="$(awk '/Non-2xx or 3xx responses:/ { print $NF }' <<<"$out")"
  echo "$rps${errors:+ ($errors errors)}"
}
echo "| path | through nginx (TLS), req/s | the server directly, req/s |"
echo "|---|---|---|"
for path in / /story/1 /images/demo1_480x270.jpg /client/main.js; do
  curl -sk -o /dev/null -H "Host: news.example.org" "https://127.0.0.1:$https_port$path"   # fills nginx's cache
  echo "| \`$path\` | $(rate "https://127.0.0.1:$https_port$path") | $(rate "http://127.0.0.1:$server_port$path") |"
done
echo
echo "wrk -t2 -c$connections -d${seconds}s on $(nproc) cores; nginx: 1 worker, the shipped site file; server: build/quorvel ($(grep -m1 CMAKE_BUILD_TYPE: build/CMakeCache.txt | cut -d= -f2))."
