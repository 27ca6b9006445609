#!/usr/bin/env bash
# Two servers of one site behind nginx, on the loopback address, on one private MariaDB:
#
#   scripts/cluster-test.sh           the test (part of ./test): sessions stick to their server
#                                     under concurrent load; a story saved through one is on the
#                                     front page of a new visitor of the other; when one server
#                                     stops, its sessions get the "Restart application" page (over
#                                     HTTP and in Chromium), the other's go on, new ones start on
#                                     the one left
#   scripts/cluster-test.sh --bench   requests per second through nginx (wrk, GET /) with one
#                                     server and with two; no checks
#   scripts/cluster-test.sh --galera  (run by scripts/galera-test.sh) the same servers on the
#                                     database at QUORVEL_CLUSTER_DB_PORT: a story saved, one
#                                     database node stopped by QUORVEL_CLUSTER_DB_STOP, the story
#                                     still there, the site going on
#
# The servers are the build's (build/quorvel) with one data folder (QUORVEL_DATA_DIR: images/
# and temp/, shared as on a network file system); nginx runs unprivileged with a prefix and a
# configuration this script writes (the recipe of deploy/CLUSTER.md). Settings: QUORVEL_CLUSTER_
# CLIENTS (40) and QUORVEL_CLUSTER_EVENTS (20): clients at once and events each; QUORVEL_BENCH_
# SECONDS (10), QUORVEL_BENCH_CONNECTIONS (32) for --bench; QUORVEL_CLUSTER_PROXY=haproxy puts
# HAProxy (deploy/cluster-haproxy.cfg) in front instead of nginx. Everything lives in a temporary folder,
# removed at the end (QUORVEL_CLUSTER_KEEP=1 keeps it and the logs).
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
mode="${1:-test}"
clients="${QUORVEL_CLUSTER_CLIENTS:-40}"
events="${QUORVEL_CLUSTER_EVENTS:-20}"
build="${QUORVEL_BUILD_DIR:-$repo/build}"
[ -x "$build/quorvel" ] || { echo "cluster-test: build the server first (scripts/build.sh)" >&2; exit 2; }
[ "$mode" = --bench ] || [ -d tests/browser/node_modules/playwright-core ] ||
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-cluster.XXXXXX")"
pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  [ -f "$work/nginx/nginx.pid" ] && nginx -p "$work/nginx/" -c nginx.conf -s stop 2>/dev/null || true
  [ -f "$work/haproxy.pid" ] && kill -TERM "$(cat "$work/haproxy.pid")" 2>/dev/null || true
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  scripts/db.sh stop "$work/db" >/dev/null 2>&1 || true
  if [ "${QUORVEL_CLUSTER_KEEP:-0}" = 1 ] || [ $status != 0 ]; then
    echo "cluster-test: logs in $work" >&2
    [ "${QUORVEL_CLUSTER_KEEP:-0}" = 1 ] || tail -n 20 "$work"/*.log "$work"/nginx/error.log >&2 2>/dev/null || true
  else
    rm -rf "$work"
  fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- the database and the servers' start folders -----------------------------------------
export QUORVEL_DB_HOST=127.0.0.1 QUORVEL_DB_USER=quorvel QUORVEL_DB_PASSWORD=kzwp QUORVEL_DB_NAME=lentra
unset QUORVEL_DB_ADMIN_PASSWORD
if [ "$mode" = --galera ]; then
  export QUORVEL_DB_PORT="$QUORVEL_CLUSTER_DB_PORT"
else
  export QUORVEL_DB_PORT="$(scripts/free-port.sh)"
  scripts/db.sh start "$work/db" "$QUORVEL_DB_PORT" >"$work/db.log" 2>&1
fi
sql() { MYSQL_PWD="$QUORVEL_DB_PASSWORD" mariadb -h 127.0.0.1 -P "$QUORVEL_DB_PORT" -u "$QUORVEL_DB_USER" -N -B lentra -e "$1"; }

routes=(a1 b2)
declare -A port
for route in "${routes[@]}"; do port[$route]="$(scripts/free-port.sh)"; done

password="cluster-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
start_server() {
  local route="$1"
  QUORVEL_ROUTE="$route" QUORVEL_HTTP_PORT="${port[$route]}" QUORVEL_HTTP_ADDRESS=127.0.0.1 \
    QUORVEL_TRUSTED_PROXIES=127.0.0.1 QUORVEL_ALLOWED_HOSTS=127.0.0.1 QUORVEL_OPEN_BROWSER=0 \
    QUORVEL_STARTS_PER_MINUTE=0 QUORVEL_SESSIONS_PER_CLIENT=0 QUORVEL_EDITOR_PASSWORD="$password" \
    QUORVEL_DATA_DIR="$work/data" "$build/quorvel" >"$work/$route.log" 2>&1 &
  pids+=($!)
  eval "pid_$route=$!"
  for _ in $(seq 100); do
    curl -fso /dev/null "http://127.0.0.1:${port[$route]}/client/main.js" && return 0
    sleep 0.1
  done
  echo "cluster-test: server $route did not start" >&2
  return 1
}
stop_server() {
  local route="$1" pid
  eval "pid=\$pid_$route"
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
}

# ---- the proxy: nginx, or HAProxy with QUORVEL_CLUSTER_PROXY=haproxy -------------------------
proxy_port="$(scripts/free-port.sh)"
fill_ports() { sed -e "s/@PROXY_PORT@/$proxy_port/" -e "s/@PORT_A1@/${port[a1]}/g" -e "s/@PORT_B2@/${port[b2]}/g" "$1"; }
write_nginx_conf() {
  mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
  local user=""
  # Started by root, the workers run as nobody: they keep request bodies in tmp/.
  if [ "$(id -u)" = 0 ]; then
    user="user nobody $(id -gn nobody);"
    chmod 711 "$work"
    chown nobody "$work/nginx/tmp"
  fi
  {
    cat <<EOF
$user
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
EOF
    fill_ports deploy/cluster-nginx.conf
    echo "}"
  } >"$work/nginx/nginx.conf"
}
if [ "${QUORVEL_CLUSTER_PROXY:-nginx}" = haproxy ]; then
  fill_ports deploy/cluster-haproxy.cfg >"$work/haproxy.cfg"
  haproxy -c -q -f "$work/haproxy.cfg"
  haproxy -D -f "$work/haproxy.cfg" -p "$work/haproxy.pid"
else
  write_nginx_conf
  nginx -p "$work/nginx/" -c nginx.conf -t -q
  nginx -p "$work/nginx/" -c nginx.conf
fi
proxy="http://127.0.0.1:$proxy_port"
# Waits until starts through the proxy reach the server of this route (HAProxy sends nothing to a
# server before its first health check, nginx nothing for fail_timeout after a failure).
wait_for_route() {
  for _ in $(seq 60); do
    [ "$(curl -s -o /dev/null -w '%header{x-quorvel-instance}' -X POST -d '{}' "$proxy/api/start")" = "$1" ] && return 0
    sleep 0.25
  done
  echo "cluster-test: no start reached $1 through the proxy" >&2
  return 1
}

if [ "$mode" = --bench ]; then
  seconds="${QUORVEL_BENCH_SECONDS:-10}"
  connections="${QUORVEL_BENCH_CONNECTIONS:-32}"
  # The front page for readers (a database query each time) and a file of the runtime.
  bench() {
    for path in / /client/main.js; do
      printf '%-16s' "$path"
      wrk -t2 -c"$connections" -d"${seconds}s" "$proxy$path" |
        awk '/Requests\/sec/ {rps=$2} /Latency/ {lat=$2} /Non-2xx/ {bad=$NF} END {printf "%s requests/s, mean latency %s%s\n", rps, lat, bad ? ", non-2xx " bad : ""}'
    done
  }
  start_server a1
  wait_for_route a1
  echo "one server ($connections connections, ${seconds} s each):"
  bench
  start_server b2
  wait_for_route b2
  echo "two servers:"
  bench
  exit 0
fi

start_server a1
start_server b2
wait_for_route a1
wait_for_route b2
client() { node tests/browser/cluster.mjs "$@"; }

# A story the front page shows: its row in the editor's list, which shows inactive stories
# first, then by place (among those whose place in the list is certain).
front_row() {
  sql "select n from (select row_number() over (order by active, storyindex) - 1 as n, active, type_id,
         count(*) over (partition by active, storyindex) as alike from story) s
       where active = 1 and type_id = 1 and alike = 1 order by n limit 1"
}
# Saves a new title for that story through the proxy; prints the route of the server it went through.
save_title() {
  local saved
  saved="$(QUORVEL_CLUSTER_ROW="$(front_row)" client edit "$proxy" "$password" "$1")" || { echo "$saved" >&2; exit 1; }
  echo "$saved" >&2
  node -e 'console.log(JSON.parse(process.argv[1]).savedThrough)' "$saved"
}

if [ "$mode" = --galera ]; then
  echo "galera-test: $clients clients at once, $events events each"
  client sticky "$proxy" "$clients" "$events"
  title="Galera story $RANDOM$RANDOM"
  through="$(save_title "$title")"
  client hold "$proxy" 8 "$work/held.json"
  echo "galera-test: a database node stops"
  began=$(date +%s%N)
  bash -c "$QUORVEL_CLUSTER_DB_STOP"
  stopped=$(date +%s%N)
  # The site goes on: the story saved before is on the front page of new visitors of each server.
  client visit "$proxy" "$through" "$title"
  back=$(date +%s%N)
  echo "{\"nodeStopSeconds\": $(( (stopped - began) / 1000000 ))e-3, \"frontPageAfterStopSeconds\": $(( (back - stopped) / 1000000 ))e-3}"
  client visit "$proxy" "$([ "$through" = a1 ] && echo b2 || echo a1)" "$title"
  client after "$proxy" "$work/held.json" none
  later="Galera story after the stop $RANDOM"
  through="$(save_title "$later")"
  client visit "$proxy" "$through" "$later"
  # Stored through the nodes left, where every node reads it.
  [ "$(sql "select count(*) from story where title = '$later'")" = 1 ] ||
    { echo "galera-test: the title saved after the stop is not in the database" >&2; exit 1; }
  echo "galera-test: the site went on"
  exit 0
fi

echo "cluster-test: a setting that is no route stops the server"
if QUORVEL_ROUTE=A-1 QUORVEL_HTTP_PORT=0 QUORVEL_OPEN_BROWSER=0 "$build/quorvel" >"$work/badroute.log" 2>&1; then
  echo "cluster-test: a server started with QUORVEL_ROUTE=A-1" >&2
  exit 1
fi
grep -q "QUORVEL_ROUTE must be" "$work/badroute.log"

echo "cluster-test: $clients clients at once, $events events each"
client sticky "$proxy" "$clients" "$events"

echo "cluster-test: a story saved through one server, seen by a new visitor of the other"
title="Cluster story $RANDOM$RANDOM"
saved="$(QUORVEL_CLUSTER_ROW="$(front_row)" QUORVEL_CLUSTER_PICTURE="$build/images/demo1.jpg" \
  client edit "$proxy" "$password" "$title")" || { echo "$saved" >&2; exit 1; }
echo "$saved"
through="$(node -e 'console.log(JSON.parse(process.argv[1]).savedThrough)' "$saved")"
front="$(node -e 'console.log(JSON.parse(process.argv[1]).frontImage)' "$saved")"
client visit "$proxy" "$through" "$title" "$front"
echo "cluster-test: its front image, cut through one server, served by both at once"
for route in "${routes[@]}"; do
  curl -sf -D "$work/front-$route.head" "http://127.0.0.1:${port[$route]}$front" | sha256sum >"$work/front-$route.sum"
  grep -qi "^x-quorvel-instance: $route" "$work/front-$route.head"
done
cmp -s "$work/front-a1.sum" "$work/front-b2.sum" && [ -s "$work/data/images/$(basename "$front")" ] ||
  { echo "cluster-test: the servers serve different front images" >&2; exit 1; }
[ -z "$(find "$work/data" -name '*.part')" ] || { echo "cluster-test: a temporary file was left" >&2; exit 1; }

echo "cluster-test: one server stops"
client hold "$proxy" 12 "$work/held.json"
began=$(date +%s%N)
stop_server b2
echo "{\"stopSeconds\": $(( ($(date +%s%N) - began) / 1000000 ))e-3}"
client after "$proxy" "$work/held.json" b2

echo "cluster-test: a browser whose server stops shows the \"Restart application\" page"
start_server b2
wait_for_route b2
# The browser's session may be on either server; the client stops that one and waits until it
# no longer answers.
for route in "${routes[@]}"; do
  eval "pid=\$pid_$route"
  printf 'kill -TERM %s\nwhile curl -so /dev/null http://127.0.0.1:%s/client/main.js; do sleep 0.05; done\n' \
    "$pid" "${port[$route]}" >"$work/stop-$route.sh"
done
stop_cmd="bash $work/stop-{route}.sh"
client browser "$proxy" "$stop_cmd"
echo "cluster-test: passed"
