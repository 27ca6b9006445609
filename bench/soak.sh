#!/usr/bin/env bash
# Soak and slowloris run against the real server on loopback, with a private MariaDB.
#
#   bench/soak.sh [seconds=600] [sessions=2000] [clients=64]
#
# Opens `sessions` sessions, sends random front-page and editor events from `clients`
# concurrent clients for `seconds`, sampling the server's memory; then holds
# QUORVEL_SLOW_CONNECTIONS (1000) connections that send their headers a byte a second for
# QUORVEL_SLOW_SECONDS (60) while a probe keeps asking for pages and sending events. Prints the
# figures and the most database connections seen; exits non-zero when a request failed, a
# session was lost or the database had more connections than the server's pool.
# The server comes from QUORVEL_BUILD_DIR (default build/), built when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
seconds="${1:-600}"
sessions="${2:-2000}"
clients="${3:-64}"
slow_connections="${QUORVEL_SLOW_CONNECTIONS:-1000}"
slow_seconds="${QUORVEL_SLOW_SECONDS:-60}"
build="${QUORVEL_BUILD_DIR:-$repo/build}"

if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" -j2 --target quorvel startfolder >/dev/null
else
  scripts/build.sh >/dev/null
fi
g++ -std=c++20 -O2 -I"$repo" bench/soak.cpp -o "$build/soak" -lz -pthread

# Each client holds a socket.
ulimit -n "$(ulimit -Hn)"

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-soak.XXXXXX")"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  scripts/db.sh stop "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

export QUORVEL_DB_HOST=127.0.0.1
export QUORVEL_DB_PORT="$(scripts/free-port.sh)"
export QUORVEL_DB_MAX_CONNECTIONS=$((sessions + 100))
export QUORVEL_OPEN_BROWSER=0
# Every simulated visitor comes from this machine's one address: the per-client limits,
# which keep a flood from one address off the others, would stop the soak itself.
export QUORVEL_SESSIONS_PER_CLIENT=0 QUORVEL_STARTS_PER_MINUTE=0 QUORVEL_CONNECTIONS_PER_CLIENT=0
export QUORVEL_UPLOADS_PER_CLIENT=0 QUORVEL_MAX_CONNECTIONS=$((slow_connections + 2000))
export QUORVEL_HTTP_PORT="$(scripts/free-port.sh)"
# The database server's temporary tables go to a folder of its own rather than the shared /tmp.
mkdir -p "$work/dbtmp"
TMPDIR="$work/dbtmp" scripts/db.sh start "$work/db" "$QUORVEL_DB_PORT" >/dev/null

"$build/quorvel" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  curl -fs -o /dev/null "http://127.0.0.1:$QUORVEL_HTTP_PORT/" 2>/dev/null && break
  sleep 0.1
done

# The database server's connections, once a second: the server's pool and this sampler.
db_client() { "$(command -v mariadb || command -v mysql)" --defaults-file="$work/db/admin.cnf" -N -B "$@"; }
(
  while :; do
    db_client -e "show status like 'Threads_connected'" 2>/dev/null | awk '{ print $2 }'
    sleep 1
  done >"$work/db-connections"
) &
sampler_pid=$!

echo "soak.sh: $sessions sessions, $clients clients, ${seconds}s of events (server pid $server_pid, port $QUORVEL_HTTP_PORT)"
status=0
"$build/soak" soak "$QUORVEL_HTTP_PORT" "$server_pid" "$sessions" "$clients" "$seconds" || status=1
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
pool_size="${QUORVEL_DB_POOL_SIZE:-16}"
most=$(sort -n "$work/db-connections" | tail -n 1)
echo "soak.sh: database connections at most ${most:-?} (the server's pool of $pool_size and the sampler's own)"
if [ -z "$most" ] || ((most > pool_size + 1)); then
  echo "soak.sh: more database connections than the pool holds" >&2
  status=1
fi
echo "soak.sh: slowloris, $slow_connections connections for ${slow_seconds}s"
"$build/soak" slowloris "$QUORVEL_HTTP_PORT" "$slow_connections" "$slow_seconds" || status=1
kill -0 "$server_pid" 2>/dev/null || { echo "soak.sh: the server died" >&2; status=1; }
exit $status
