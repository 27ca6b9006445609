#!/usr/bin/env bash
# Other visitors while one address hammers the sitemap: a site of STORIES active stories,
# wrk asking for the sitemap index and its first page (50,000 addresses at most, sent
# uncompressed) over CONNECTIONS connections from one address for SECONDS, while a probe
# starts sessions as a new visitor's page does. Prints the probe's start times (median and
# slowest of 20) idle and under the attack, the attacker's answers and the server's memory.
#   bench/sitemap-attack.sh [stories=30000] [connections=32] [seconds=15]
set -euo pipefail
cd "$(dirname "$0")/.."
stories="${1:-30000}" connections="${2:-32}" seconds="${3:-15}"
command -v wrk >/dev/null || { echo "bench/sitemap-attack.sh needs wrk (apt-get install wrk)" >&2; exit 1; }
[ -x build/quorvel ] || scripts/build.sh --target quorvel startfolder >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-sitemap-attack.XXXXXX")"
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || { kill -TERM "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
  scripts/db.sh stop "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

db_port="$(scripts/free-port.sh)" server_port="$(scripts/free-port.sh)"
scripts/db.sh start "$work/db" "$db_port" >/dev/null
mariadb --defaults-file="$work/db/admin.cnf" lentra -e \
  "INSERT INTO story (type_id, active, created, author_id, title, shorttext, text)
   SELECT 2, 1, '2020-01-01' + INTERVAL seq MINUTE, 1, CONCAT('Story ', seq), 'Short', 'Text' FROM seq_1_to_$stories"
# The probe's starts come from the attacker's address too (loopback): no limit on starts.
QUORVEL_DB_HOST=127.0.0.1 QUORVEL_DB_PORT="$db_port" QUORVEL_HTTP_ADDRESS=127.0.0.1 QUORVEL_HTTP_PORT="$server_port" \
QUORVEL_DATA_DIR="$work/data" QUORVEL_OPEN_BROWSER=0 QUORVEL_STARTS_PER_MINUTE=0 QUORVEL_SESSIONS_PER_CLIENT=0 \
  build/quorvel >"$work/server.log" 2>&1 &
server_pid=$!
until curl -sf -o /dev/null "http://127.0.0.1:$server_port/healthz"; do
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done

probe() {  # 20 session starts, one after another: "median slowest" in milliseconds
  for _ in $(seq 20); do
    curl -s -o /dev/null -w '%{time_total}\n' -H 'Content-Type: application/json' \
      --data '{"width":1443,"height":900}' "http://127.0.0.1:$server_port/api/start"
  done | sort -n | awk '{ t[NR] = $1 * 1000 } END { printf "%.1f ms (slowest %.1f ms)", t[int((NR + 1) / 2)], t[NR] }'
}
rss() { awk '/^VmRSS:/ { printf "%.0f MiB", $2 / 1024 }' "/proc/$server_pid/status"; }

idle="$(probe)"
cat >"$work/paths.lua" <<'LUA'
local paths = {"/sitemap.xml", "/sitemap-1.xml"}
local n = 0
request = function() n = n + 1; return wrk.format("GET", paths[n % 2 + 1]) end
LUA
wrk -t2 -c"$connections" -d"${seconds}s" -s "$work/paths.lua" "http://127.0.0.1:$server_port/" >"$work/wrk.out" &
wrk_pid=$!
sleep 2
attacked="$(probe)"
memory="$(rss)"
wait "$wrk_pid"
rate="$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' "$work/wrk.out")"
refused="$(awk '/Non-2xx or 3xx responses:/ { print $NF }' "$work/wrk.out")"
built="$(curl -s "http://127.0.0.1:$server_port/metrics" | awk '/^quorvel_pages_built_total/ { print $2 }')"
echo "| stories | session start, idle | session start, sitemap hammered ($connections connections) | attacker's answers | pages built | server RSS under attack |"
echo "|---|---|---|---|---|---|"
echo "| $stories | $idle | $attacked | $rate/s${refused:+ ($refused refused)} | ${built:-?} | $memory |"
