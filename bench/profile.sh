#!/usr/bin/env bash
# Profiles behind the figures of bench/run.sh, for finding what holds one back:
#   - callgrind of the server while 200 sessions start (instructions by function)
#   - massif of the server with 200 sessions open (heap by allocation site)
#   - callgrind of the server serving a front image under keep-alive
#   - Chromium's counters and script profile for a front page load
# Written to bench/out/profile/ (summaries in *.txt). Needs bench/run.sh's tools and
# builds; starts its own MariaDB (bench/out/mariadb/) on a free port. About three minutes.
#
#   bench/profile.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
build=$(realpath -m "${QUORVEL_BENCH_BUILD_DIR:-build-bench}")
out="$repo/bench/out/profile"
db_dir="$repo/bench/out/mariadb"
mkdir -p "$out"

if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target quorvel startfolder load_client >/dev/null

db_port=$(scripts/free-port.sh)
QUORVEL_DB_MAX_CONNECTIONS=1200 scripts/db.sh start "$db_dir" "$db_port" >&2
export QUORVEL_DB_HOST=127.0.0.1 QUORVEL_DB_PORT="$db_port"
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap 'stop_server; scripts/db.sh stop "$db_dir" >/dev/null || true' EXIT

start_server() {  # [command that wraps the server ...]
  port=$(scripts/free-port.sh)
  QUORVEL_SESSIONS_PER_CLIENT=0 QUORVEL_STARTS_PER_MINUTE=0 QUORVEL_CONNECTIONS_PER_CLIENT=0 \
  QUORVEL_HTTP_PORT="$port" QUORVEL_OPEN_BROWSER=0 "$@" "$build/quorvel" >>"$out/server.log" 2>&1 &
  server_pid=$!
  local tries=0
  until curl -sf -o /dev/null "http://127.0.0.1:$port/"; do
    kill -0 "$server_pid" 2>/dev/null || { tail -n 20 "$out/server.log" >&2; exit 1; }
    ((++tries < 300)) || { echo "the server did not answer" >&2; exit 1; }
    sleep 0.2
  done
}

# Demangled names are long; the summaries shorten the usual template spellings.
shorten() {
  sed -E 's/std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::string/g;
          s/nlohmann::json_abi_v3_[0-9_]+::basic_json<[^()]*>/json/g' | cut -c1-220
}

# The top functions of a callgrind profile (extra options go to callgrind_annotate).
summary() {
  local file="$1"; shift
  callgrind_annotate "$@" "$file" >"$file.annotated" 2>/dev/null
  sed -n '1,70p' "$file.annotated" | shorten
}

: >"$out/server.log"
echo "== callgrind: 200 session starts" >&2
start_server valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.sessions"
"$build/load_client" sessions "$port" 4 200 300 >&2
stop_server
summary "$out/callgrind.sessions" --inclusive=yes >"$out/sessions-inclusive.txt"
summary "$out/callgrind.sessions" >"$out/sessions-self.txt"

echo "== massif: 200 sessions open" >&2
start_server valgrind --tool=massif --depth=12 --massif-out-file="$out/massif.sessions"
"$build/load_client" sessions "$port" 4 200 300 >&2
sleep 1
stop_server
ms_print "$out/massif.sessions" >"$out/massif.txt"
# The tree at the peak, three levels deep.
peak=$(grep -o '[0-9]* (peak)' "$out/massif.txt" | head -n 1 | cut -d' ' -f1)
awk -v n="$peak" '$1 == n && !seen { seen = 1 } seen' "$out/massif.txt" | grep -E '^(->|\| ->|\| \| ->)' | shorten >"$out/memory-peak.txt" || true

echo "== callgrind: a front image under keep-alive" >&2
start_server valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.static"
wrk -t1 -c4 -d5s "http://127.0.0.1:$port/images/demo1_480x270.jpg" >&2
stop_server
summary "$out/callgrind.static" >"$out/static-self.txt"

echo "== Chromium: front page loads" >&2
start_server
node bench/frontpage_profile.mjs "http://127.0.0.1:$port" 5 | tee "$out/frontpage.txt"
stop_server

echo "Profiles and summaries in $out" >&2
