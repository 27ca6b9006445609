#!/usr/bin/env bash
# Live front pages: STREAMS open pages held on GET /api/live from as many loopback addresses
# (127.0.x.y), the server's memory per open page, and the time from a save (a story's title
# changed at the database) to the change received by every open page, p50 and p99: first
# with all STREAMS open, then with TIMED open. The real server (Release build), a private
# MariaDB; the file limit is raised for this run only, and with it the server's limits.
#
#   bench/live.sh [--rows] [streams=10000] [timed=1000] [saves=10]
#
# QUORVEL_BENCH_BUILD_DIR (build-bench) is the build used, as for bench/run.sh. Prints one
# line of "name value" pairs and the figures as rows of bench/run.sh's table; with --rows
# the rows only (bench/run.sh puts them in its results).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
rows_only=0
if [ "${1:-}" = --rows ]; then rows_only=1; shift; fi
streams=${1:-10000} timed=${2:-1000} saves=${3:-10}
build=$(realpath -m "${QUORVEL_BENCH_BUILD_DIR:-build-bench}")

# A build folder not made yet is made as Release; one that is there is used as it is configured.
[ -f "$build/CMakeCache.txt" ] || cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target quorvel startfolder live_client >/dev/null

# Every page holds a descriptor in the server and one in the client.
wanted=$((streams + 2000))
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if (( $(ulimit -n) < wanted )); then
  echo "the file limit ($(ulimit -n)) is below $wanted: raise the hard limit (ulimit -Hn) or hold fewer streams" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-live-bench.XXXXXX")
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || { kill -TERM "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
  scripts/db.sh stop "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

db_port=$(scripts/free-port.sh)
scripts/db.sh start "$work/db" "$db_port" >/dev/null
export QUORVEL_DB_HOST=127.0.0.1 QUORVEL_DB_PORT="$db_port" QUORVEL_DB_NAME=lentra
server_port=$(scripts/free-port.sh)
QUORVEL_HTTP_ADDRESS=127.0.0.1 QUORVEL_HTTP_PORT="$server_port" QUORVEL_DATA_DIR="$work/data" QUORVEL_OPEN_BROWSER=0 \
QUORVEL_MAX_CONNECTIONS=$((streams + 1000)) QUORVEL_MAX_LIVE_STREAMS=$((streams + 500)) \
  "$build/quorvel" >"$work/server.log" 2>&1 &
server_pid=$!
until curl -sf -o /dev/null "http://127.0.0.1:$server_port/healthz"; do
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done
# A reader's page once, as the site would have served some before the pages opened.
curl -sf -o /dev/null "http://127.0.0.1:$server_port/"

# The client saves as the server does, with the site's own account.
result=$("$build/live_client" "$server_port" "$server_pid" "$streams" "$timed" "$saves")
field() { awk -v want="$1" '{ for (i = 1; i < NF; i++) if ($i == want) { print $(i + 1); exit } }' <<<"$result"; }
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "yes" : "**no**") }'; }
if ((!rows_only)); then
  echo "$result"
  echo
  echo "| Figure | Measured | Floor / peer (same run) | Ratio | Target | Met |"
  echo "|---|---|---|---|---|---|"
fi
echo "| Open front pages held on the live stream, from $(field streams) loopback addresses ($(field open) answered, $(field refused) refused) | $(field per_stream_bytes) bytes per page (server $(field server_before_kb) → $(field server_with_kb) KiB) | | | ≤ 4096 bytes | $(verdict "$(field per_stream_bytes)" 4096) |"
echo "| Save → change received by $(field timed) open pages ($(field saves) saves) | p50 $(field p50_ms) ms, p99 $(field p99_ms) ms (slowest $(field max_ms) ms, $(field missed) missed) | | | p99 ≤ 1000 ms | $(verdict "$(field p99_ms)" 1000) |"
echo "| … the same with all $(field streams) pages open | p50 $(field all_p50_ms) ms, p99 $(field all_p99_ms) ms (slowest $(field all_max_ms) ms, $(field all_missed) missed) | | | | |"
