#!/usr/bin/env bash
# The performance suite: every figure next to its floor or peer measured in the same run.
#
#   bench/run.sh
#
# Installs what is missing (wrk, hyperfine, nginx-light, libvips-tools, imagemagick, the
# project's own packages and the browser tests' playwright-core), builds the Release
# binaries in build-bench/, starts a private MariaDB (data kept in bench/out/mariadb/) and
# the real server on free ports, runs the load from 127.0.0.1 only, and prints the table,
# also written to bench/out/results.md.
# Takes about three minutes on two cores once built.
#
# Settings (environment): QUORVEL_BENCH_BUILD_DIR (build-bench), SESSIONS (1000: new
# sessions for the start rate and for memory), EVENT_SECONDS (8), LOADS (10: front page
# loads), WRK_SECONDS (5), RUNS (5: runs of each image cut), ONLY (the figures to run, by
# name: "sessions readers events memory front_page crop static"; empty: all).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
build=$(realpath -m "${QUORVEL_BENCH_BUILD_DIR:-build-bench}")
out="$repo/bench/out"
sessions=${SESSIONS:-1000}
event_seconds=${EVENT_SECONDS:-8}
loads=${LOADS:-10}
wrk_seconds=${WRK_SECONDS:-5}
mkdir -p "$out"

say() { printf '\n== %s\n' "$*" >&2; }

# ---- tools and binaries ----------------------------------------------------------------
install_tools() {
  scripts/install-deps.sh
  # hyperfine is not used by the suite itself: it is there to time a single command by
  # hand next to these figures.
  local wanted=(wrk hyperfine libvips-tools imagemagick) missing=() p
  # Any nginx will do.
  [ -x /usr/sbin/nginx ] || wanted+=(nginx-light)
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    local sudo_cmd=""
    [ "$(id -u)" = 0 ] || sudo_cmd="sudo"
    echo "Installing: ${missing[*]}" >&2
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  # The front page is timed in Chromium through the browser tests' playwright-core.
  if [ ! -f tests/browser/node_modules/playwright-core/package.json ]; then
    echo "Installing the browser tests' packages (playwright-core)" >&2
    (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

build_binaries() {
  if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" 2>/dev/null; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" -j2 --target quorvel startfolder crop_bench load_client db_floor >/dev/null
}

free_port() { scripts/free-port.sh; }

# ---- the private database and the server ------------------------------------------------
db_dir="$out/mariadb"
db_port=""
server_pid=""
server_port=""
nginx_dir=""

cleanup() {
  stop_server
  if [ -n "$nginx_dir" ] && [ -s "$nginx_dir/nginx.pid" ]; then
    kill -QUIT "$(cat "$nginx_dir/nginx.pid")" 2>/dev/null || true
    sleep 0.3
    rm -rf "$nginx_dir"
  fi
  if [ -n "$db_port" ]; then scripts/db.sh stop "$db_dir" >/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_database() {
  db_port=$(free_port)
  QUORVEL_DB_MAX_CONNECTIONS=1200 scripts/db.sh start "$db_dir" "$db_port" >&2
  export QUORVEL_DB_HOST=127.0.0.1 QUORVEL_DB_PORT="$db_port"
}

db_pid() { cat "$db_dir/mysqld.pid"; }

# A fresh server for each figure, so that sessions left by one do not weigh on the next.
start_server() {
  server_port=$(free_port)
  # Every client of the benchmarks comes from this machine's one address, and the editor
  # they open is the desktop demo's (no sign-in for the server's own machine).
  QUORVEL_SESSIONS_PER_CLIENT=0 QUORVEL_STARTS_PER_MINUTE=0 QUORVEL_CONNECTIONS_PER_CLIENT=0 \
  QUORVEL_LOCAL_EDITING="${local_editing:-1}" QUORVEL_PAGE_BUILDS_PER_MINUTE=0 \
  QUORVEL_HTTP_PORT="$server_port" QUORVEL_OPEN_BROWSER=0 "$build/quorvel" >>"$out/server.log" 2>&1 &
  server_pid=$!
  local tries=0
  until curl -sf -o /dev/null "http://127.0.0.1:$server_port/"; do
    kill -0 "$server_pid" 2>/dev/null || { tail -n 20 "$out/server.log" >&2; echo "the server did not start" >&2; exit 1; }
    ((++tries < 100)) || { echo "the server did not answer" >&2; exit 1; }
    sleep 0.1
  done
}

stop_server() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}

# The value after `name` in a line of "name value" pairs.
field() { awk -v want="$2" '{ for (i = 1; i < NF; i++) if ($i == want) { print $(i + 1); exit } }' <<<"$1"; }

# ---- the figures ---------------------------------------------------------------------------
rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }
# verdict <value> <op> <limit>: "yes" or "**no**"
verdict() { awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN { ok = (op == "<=" ? v <= l : op == "<" ? v < l : v >= l); print ok ? "yes" : "**no**" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

bench_sessions() {
  say "new sessions per second: $sessions sessions from 16 clients, and the MariaDB floors"
  local floor prepared ours plain
  floor=$("$build/db_floor" 16 "$sessions" 60 text)
  echo "floor (text statements): $floor" >&2
  prepared=$("$build/db_floor" 16 "$sessions" 60 prepared)
  echo "floor (prepared statements): $prepared" >&2
  start_server
  ours=$("$build/load_client" sessions "$server_port" 16 "$sessions" 60)
  echo "server: $ours" >&2
  stop_server
  # The same without gzip asked: how much of the gap compressing the answers makes.
  start_server
  plain=$(BENCH_NO_GZIP=1 "$build/load_client" sessions "$server_port" 16 "$sessions" 60)
  echo "server, no gzip asked: $plain" >&2
  stop_server
  local r; r=$(ratio "$(field "$ours" per_second)" "$(field "$floor" per_second)")
  row "New sessions per second (GET / + POST /api/start, 16 clients)" \
      "$(field "$ours" per_second)/s (median $(field "$ours" median_ms) ms, p99 $(field "$ours" p99_ms) ms)" \
      "MariaDB connect + 4 one-round-trip text statements: $(field "$floor" per_second)/s" "$r" "≥ 1.0 of the floor" "$(verdict "$r" ">=" 1.0)"
  row "… the floor with each statement prepared, then executed (diagnostic)" "" \
      "MariaDB connect + 4 prepared statements: $(field "$prepared" per_second)/s" "$(ratio "$(field "$ours" per_second)" "$(field "$prepared" per_second)")" "" ""
  row "… the same, browser asks for no gzip (diagnostic)" "$(field "$plain" per_second)/s (median $(field "$plain" median_ms) ms)" \
      "" "$(ratio "$(field "$plain" per_second)" "$(field "$floor" per_second)")" "" ""
}

# Readers who only look hold no session: the server is started without local editing, so
# that this machine's clients are readers like any other.
bench_readers() {
  say "new readers per second: $sessions readers from 16 clients, nginx serving the same two answers as files"
  local ours first memory peer
  local_editing=0 start_server
  ours=$("$build/load_client" readers "$server_port" 16 "$sessions" 60)
  echo "server: $ours" >&2
  first=$("$build/load_client" first-events "$server_port" 16 "$sessions" 60)
  echo "server, first events: $first" >&2
  memory=$("$build/load_client" reader-memory "$server_port" "$server_pid" "$sessions" 8)
  echo "server, memory: $memory" >&2
  # nginx's peer figure: the loader page and the start answer as the server gave them, as files.
  start_nginx
  curl -sf -o "$nginx_dir/www/index.html" "http://127.0.0.1:$server_port/"
  curl -sf -o "$nginx_dir/www/start.json" "http://127.0.0.1:$server_port/api/start?width=1280&height=800&path=%2F"
  # Compressed once beforehand, as the server keeps them (nginx's on-the-fly gzip would send
  # them chunked, which the load client does not read).
  gzip -9 -k "$nginx_dir/www/index.html" "$nginx_dir/www/start.json"
  chmod 644 "$nginx_dir/www/"*
  stop_server
  peer=$("$build/load_client" readers "$nginx_port" 16 "$sessions" 60 /start.json)
  echo "nginx: $peer" >&2
  local floor; floor=$("$build/db_floor" 16 "$sessions" 60 text)
  echo "floor (text statements): $floor" >&2
  local r; r=$(ratio "$(field "$ours" per_second)" "$(field "$peer" per_second)")
  row "New readers per second (GET / + GET /api/start, fresh connection each, 16 clients)" \
      "$(field "$ours" per_second)/s (median $(field "$ours" median_ms) ms, p99 $(field "$ours" p99_ms) ms)" \
      "nginx serving both as files: $(field "$peer" per_second)/s" "$r" "≥ 0.25 × nginx" "$(verdict "$r" ">=" 0.25)"
  r=$(ratio "$(field "$first" per_second)" "$(field "$floor" per_second)")
  row "Interactive session start (a reader's first event: POST /api/start, 16 clients)" \
      "$(field "$first" per_second)/s (median $(field "$first" median_ms) ms, p99 $(field "$first" p99_ms) ms)" \
      "MariaDB connect + 4 one-round-trip text statements: $(field "$floor" per_second)/s" "$r" "≥ 1.0 of the floor" "$(verdict "$r" ">=" 1.0)"
  row "Server memory per reader who holds no session (VmRSS growth / $sessions visits)" \
      "$(field "$memory" per_reader_kb) KiB ($(field "$memory" server_before_kb) → $(field "$memory" server_after_kb) KiB)" \
      "" "" "≤ 4 KiB" "$(verdict "$(field "$memory" per_reader_kb)" "<=" 4)"
}

bench_events() {
  say "event round trip: 200 live sessions, ${event_seconds}s"
  start_server
  local ours; ours=$("$build/load_client" events "$server_port" 200 4 "$event_seconds")
  echo "server: $ours" >&2
  stop_server
  local median p99 rate
  median=$(field "$ours" median_ms); p99=$(field "$ours" p99_ms); rate=$(field "$ours" per_second)
  row "Event round trip, median (200 sessions, 4 in flight)" "$median ms" "" "" "< 1 ms" "$(verdict "$median" "<" 1)"
  row "Event round trip, p99" "$p99 ms" "" "" "< 5 ms" "$(verdict "$p99" "<" 5)"
  row "Events per second (screenresize and grid rows in turn)" "$rate/s" "" "" "≥ 10,000/s" "$(verdict "$rate" ">=" 10000)"
}

bench_memory() {
  say "memory per idle session: $sessions sessions"
  start_server
  local ours; ours=$("$build/load_client" memory "$server_port" "$server_pid" "$(db_pid)" "$sessions" 8)
  echo "server: $ours" >&2
  stop_server
  local each; each=$(field "$ours" per_session_kb)
  row "Memory per idle session (server VmRSS growth / $sessions)" "$each KiB ($(field "$ours" server_before_kb) → $(field "$ours" server_after_kb) KiB)" \
      "" "" "≤ 32 KiB" "$(verdict "$each" "<=" 32)"
  row "MariaDB's share per session (not counted above)" "$(field "$ours" db_per_session_kb) KiB" "" "" "reported" ""
}

bench_front_page() {
  say "front page in the browser: $loads loads"
  start_server
  local ours; ours=$(node bench/frontpage.mjs "http://127.0.0.1:$server_port" "$loads")
  echo "browser: $ours" >&2
  stop_server
  local median; median=$(field "$ours" median_ms)
  row "Front page in Chromium, second visit (runtime and page scripts cached), navigation → four canvases drawn (median of $loads)" \
      "$median ms (min $(field "$ours" min_ms), max $(field "$ours" max_ms))" \
      "steps: loader ready $(field "$ours" loader_ready_ms), start answered $(field "$ours" start_answered_ms) ms ($(field "$ours" start_bytes) bytes), pictures $(field "$ours" pictures_median_ms) ms" \
      "" "≤ 100 ms, below the first visit" "$(verdict "$median" "<=" 100)"
  local first; first=$(field "$ours" first_median_ms)
  row "Front page in Chromium, first visit (cache emptied before each)" \
      "$first ms (min $(field "$ours" first_min_ms), max $(field "$ours" first_max_ms))" \
      "start answered $(field "$ours" first_start_answered_ms) ms" "" "≤ 100 ms" "$(verdict "$first" "<=" 100)"
}

bench_crop() {
  say "front image cut"
  local text
  text=$(QUORVEL_BUILD_DIR="$build" RUNS="${RUNS:-5}" bench/crop.sh)
  echo "$text" >&2
  local ours vips magick
  ours=$(awk '/cutFrontImage, in-process median/ { print $(NF - 1) }' <<<"$text")
  vips=$(awk '/^vipsthumbnail/ { print $(NF - 1) }' <<<"$text")
  magick=$(awk '/^ImageMagick convert/ { print $(NF - 1) }' <<<"$text")
  local toVips toMagick
  toVips=$(ratio "$ours" "$vips"); toMagick=$(ratio "$magick" "$ours")
  row "Front image cut, 6000×4000 JPEG → 480×270 (in-process median)" "$ours ms" "vipsthumbnail $vips ms" "$toVips" "≤ 0.6" "$(verdict "$toVips" "<=" 0.6)"
  row "Front image cut against ImageMagick (times faster)" "$ours ms" "ImageMagick $magick ms" "$toMagick" "≥ 6" "$(verdict "$toMagick" ">=" 6)"
}

start_nginx() {
  nginx_dir=$(mktemp -d /tmp/quorvel-bench-nginx.XXXXXX)
  chmod 755 "$nginx_dir"
  mkdir -p "$nginx_dir/www"
  chmod 755 "$nginx_dir/www"
  local port; port=$(free_port)
  # The same two folders the server serves, copied from its start folder to one nginx's
  # workers may read: started as root they run as nobody, and the clone may sit in a folder
  # only root reads (/root, say).
  mkdir -p "$nginx_dir/root"
  cp -R "$build/files" "$build/images" "$nginx_dir/root/"
  chmod -R a+rX "$nginx_dir/root"
  # Workers as many as cores.
  cat >"$nginx_dir/nginx.conf" <<EOF
worker_processes auto;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log warn;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  gzip on;
  gzip_comp_level 9;
  gzip_min_length 512;
  gzip_static on;
  gzip_types text/css text/javascript application/javascript application/json;
  client_body_temp_path $nginx_dir/body;
  proxy_temp_path $nginx_dir/proxy;
  fastcgi_temp_path $nginx_dir/fastcgi;
  uwsgi_temp_path $nginx_dir/uwsgi;
  scgi_temp_path $nginx_dir/scgi;
  server {
    listen 127.0.0.1:$port;
    root $nginx_dir/www;
    location /files/ { root $nginx_dir/root; }
    location /images/ { root $nginx_dir/root; }
  }
}
EOF
  /usr/sbin/nginx -c "$nginx_dir/nginx.conf" -p "$nginx_dir" -e "$nginx_dir/error.log"
  nginx_port=$port
  local tries=0
  until curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/files/ftscript.html"; do
    ((++tries < 50)) || { cat "$nginx_dir/error.log" >&2; echo "nginx did not answer" >&2; exit 1; }
    sleep 0.1
  done
}

# Requests per second and latency of wrk (2 threads, 16 keep-alive connections).
wrk_run() {  # <url> [header]
  local text
  if [ -n "${2:-}" ]; then text=$(wrk -t2 -c16 -d"${wrk_seconds}s" --latency -H "$2" "$1")
  else text=$(wrk -t2 -c16 -d"${wrk_seconds}s" --latency "$1"); fi
  local rps p50 p99
  rps=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' <<<"$text")
  p50=$(awk '$1 == "50%" { print $2 }' <<<"$text")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$text")
  echo "$rps $p50 $p99"
}

bench_static() {
  say "static files under keep-alive: the server and nginx"
  start_server
  start_nginx
  local name path header ours peer
  for name in "files/ftscript.html" "images/demo1_480x270.jpg" "files/ftscript.html gzip"; do
    path=${name% gzip}
    header=""
    [ "$name" = "$path" ] || header="Accept-Encoding: gzip"
    read -r ors o50 o99 < <(wrk_run "http://127.0.0.1:$server_port/$path" "$header")
    read -r prs p50 p99 < <(wrk_run "http://127.0.0.1:$nginx_port/$path" "$header")
    echo "$name: server $ors/s ($o50 median, $o99 p99), nginx $prs/s ($p50, $p99)" >&2
    local r; r=$(ratio "$ors" "$prs")
    row "Static /$path$([ -n "$header" ] && echo ", gzip asked") (wrk, 16 connections, keep-alive)" "$ors/s (median $o50, p99 $o99)" \
        "nginx $prs/s (median $p50, p99 $p99)" "$r" "≥ 0.7 of nginx" "$(verdict "$r" ">=" 0.7)"
  done
  stop_server
}

# ---- the run ---------------------------------------------------------------------------------
install_tools
say "building Release binaries in $build"
build_binaries
: >"$out/server.log"
start_database
started=$(date +%s)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

for figure in sessions readers events memory front_page crop static; do
  [ -z "${ONLY:-}" ] || [[ " $ONLY " == *" $figure "* ]] || continue
  "bench_$figure"
done
if [ -z "${ONLY:-}" ] || [[ " $ONLY " == *" live "* ]]; then
  say "live front pages"; while IFS= read -r line; do rows+=("$line"); done < <(QUORVEL_BENCH_BUILD_DIR="$build" bench/live.sh --rows)
fi

{
  echo "# Quorvel benchmark results"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown);" \
       "load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg); $(( $(date +%s) - started )) s."
  echo
  echo "| Figure | Measured | Floor / peer (same run) | Ratio | Target | Met |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
} >"$out/results.md"
echo
cat "$out/results.md"
