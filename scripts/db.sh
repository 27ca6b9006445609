#!/usr/bin/env bash
# A private MariaDB server for running and testing Quorvel.
#
#   scripts/db.sh start <datadir> <port>   start a server with its data in <datadir>, listening
#                                          on 127.0.0.1:<port> and <datadir>/mysqld.sock; the
#                                          first start creates the server's files, gives every
#                                          root account the configured password and loads the
#                                          content database with the demo site
#   scripts/db.sh stop <datadir>           stop that server and wait until it has ended
#   scripts/db.sh answers                  exit 0 when a server answers at QUORVEL_DB_HOST:PORT
#                                          with the configured account and database
#
# Settings (environment): QUORVEL_DB_HOST (127.0.0.1), QUORVEL_DB_PORT (3306, for `answers`),
# QUORVEL_DB_NAME (lentra), QUORVEL_DB_USER (root), QUORVEL_DB_PASSWORD (kzwp),
# QUORVEL_DB_MAX_CONNECTIONS (500), QUORVEL_DB_START_SECONDS (60: how long start waits).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
db_host="${QUORVEL_DB_HOST:-127.0.0.1}"
db_port="${QUORVEL_DB_PORT:-3306}"
db_name="${QUORVEL_DB_NAME:-lentra}"
db_user="${QUORVEL_DB_USER:-root}"
db_password="${QUORVEL_DB_PASSWORD:-kzwp}"
max_connections="${QUORVEL_DB_MAX_CONNECTIONS:-500}"
start_seconds="${QUORVEL_DB_START_SECONDS:-60}"

launched_pid=""

die() { echo "db.sh: $*" >&2; exit 1; }

find_program() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return; fi
    if [ -x "/usr/sbin/$name" ]; then echo "/usr/sbin/$name"; return; fi
  done
  die "none of $* is installed (scripts/install-deps.sh installs mariadb-server)"
}

# Client options go through a private option file so that the password never appears on a
# command line or in a message.
client_options=""
cleanup() { [ -z "$client_options" ] || rm -f "$client_options"; }
trap cleanup EXIT

write_client_options() {  # <password> [socket]
  cleanup
  client_options="$(mktemp "${TMPDIR:-/tmp}/quorvel-db.XXXXXX")"
  chmod 600 "$client_options"
  {
    echo "[client]"
    echo "user=$db_user"
    echo "password=$1"
    if [ -n "${2:-}" ]; then echo "socket=$2"; else
      echo "host=$db_host"
      echo "port=$db_port"
      echo "protocol=tcp"
    fi
    echo "connect-timeout=5"
  } >"$client_options"
}

client() { "$(find_program mariadb mysql)" --defaults-file="$client_options" "$@"; }

server_pid() {  # <datadir>: the pid of a live server for that folder, or nothing
  local pidfile="$1/mysqld.pid" pid
  [ -s "$pidfile" ] || return 0
  pid="$(cat "$pidfile")"
  if kill -0 "$pid" 2>/dev/null; then echo "$pid"; fi
}

log_tail() {
  echo "---- last lines of $1/mysqld.log ----" >&2
  tail -n 25 "$1/mysqld.log" >&2 2>/dev/null || echo "(no log)" >&2
}

as_root_options() { if [ "$(id -u)" = 0 ]; then echo "--user=root"; fi; }

install_server_files() {  # <datadir>
  echo "db.sh: creating the server's files in $1"
  # "normal" gives the root accounts plain passwords instead of socket authentication,
  # so that the password set below is what lets anybody in.
  if ! "$(find_program mariadb-install-db mysql_install_db)" --no-defaults --datadir="$1" \
      --auth-root-authentication-method=normal --skip-test-db $(as_root_options) \
      >"$1/install.log" 2>&1; then
    tail -n 25 "$1/install.log" >&2
    die "mariadb-install-db failed (full output in $1/install.log)"
  fi
}

launch_server() {  # <datadir> <port>
  local datadir="$1" port="$2"
  # A temp folder of its own: a shared /tmp may be cleaned under a running server.
  mkdir -p "$datadir/tmp"
  # Started through setsid so that the server outlives this script and the shell that ran it.
  setsid "$(find_program mariadbd mysqld)" --no-defaults $(as_root_options) \
    --datadir="$datadir" --port="$port" --bind-address=127.0.0.1 \
    --socket="$datadir/mysqld.sock" --pid-file="$datadir/mysqld.pid" --tmpdir="$datadir/tmp" \
    --log-error="$datadir/mysqld.log" --max-connections="$max_connections" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --innodb-flush-log-at-trx-commit=2 \
    </dev/null >/dev/null 2>&1 &
  launched_pid=$!
}

wait_until_answering() {  # <datadir>
  local datadir="$1" waited=0
  while ! "$(find_program mariadb-admin mysqladmin)" --no-defaults --socket="$datadir/mysqld.sock" \
      --connect-timeout=2 ping >/dev/null 2>&1; do
    if [ "$waited" -ge $((start_seconds * 5)) ]; then
      log_tail "$datadir"
      die "the server in $datadir did not answer within $start_seconds seconds"
    fi
    if ! kill -0 "$launched_pid" 2>/dev/null; then
      log_tail "$datadir"
      die "the server in $datadir stopped while starting"
    fi
    sleep 0.2
    waited=$((waited + 1))
  done
}

sql_quote() { printf "'%s'" "${1//\'/\'\'}"; }

# Every root account that mariadb-install-db made (localhost, 127.0.0.1, ::1, the host
# name) gets the password, so nobody on this machine gets in without it.
secure_root_accounts() {  # <datadir>
  local socket="$1/mysqld.sock" host statements=""
  write_client_options "" "$socket"
  if ! client -e "select 1" >/dev/null 2>&1; then
    write_client_options "$db_password" "$socket"
    client -e "select 1" >/dev/null || die "cannot sign in to the new server as $db_user"
    return
  fi
  while IFS= read -r host; do
    statements+="ALTER USER 'root'@$(sql_quote "$host") IDENTIFIED BY $(sql_quote "$db_password");"
  done < <(client -N -B -e "select host from mysql.user where user='root'")
  # On failure the client repeats the statement, password and all: show its error only.
  local output
  if ! output="$(client -e "$statements FLUSH PRIVILEGES;" 2>&1)"; then
    grep '^ERROR' <<<"$output" >&2 || true
    die "could not set the password of the root accounts"
  fi
  write_client_options "$db_password" "$socket"
}

create_content_database() {  # <datadir>
  local name
  name="$(printf '%s' "$db_name" | sed 's/`/``/g')"
  echo "db.sh: creating database $db_name with the demo site"
  client -e "CREATE DATABASE \`$name\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
  cat "$repo/db/schema.sql" "$repo/db/demo.sql" | client --database="$db_name"
}

start() {
  local datadir="${1:-}" port="${2:-}"
  [ -n "$datadir" ] && [ -n "$port" ] || die "usage: db.sh start <datadir> <port>"
  mkdir -p "$datadir"
  datadir="$(cd "$datadir" && pwd)"
  if [ -n "$(server_pid "$datadir")" ]; then
    echo "db.sh: the server in $datadir is already running (pid $(server_pid "$datadir"))"
    return
  fi
  [ -d "$datadir/mysql" ] || install_server_files "$datadir"
  launch_server "$datadir" "$port"
  wait_until_answering "$datadir"
  if [ ! -e "$datadir/quorvel-ready" ]; then
    secure_root_accounts "$datadir"
    create_content_database "$datadir"
    touch "$datadir/quorvel-ready"
  fi
  echo "db.sh: MariaDB answers on 127.0.0.1:$port (data in $datadir, pid $(server_pid "$datadir"))"
}

stop() {
  local datadir="${1:-}" pid waited=0
  [ -n "$datadir" ] || die "usage: db.sh stop <datadir>"
  [ -d "$datadir" ] || die "no folder $datadir"
  pid="$(server_pid "$datadir")"
  if [ -z "$pid" ]; then
    echo "db.sh: no server is running in $datadir"
    return
  fi
  kill -TERM "$pid"
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$waited" -ge 600 ]; then die "the server (pid $pid) did not stop within 60 seconds"; fi
    sleep 0.1
    waited=$((waited + 1))
  done
  echo "db.sh: stopped the server in $datadir"
}

answers() {
  write_client_options "$db_password"
  client --database="$db_name" -e "select 1" >/dev/null 2>&1
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  answers) answers ;;
  *) die "usage: db.sh start <datadir> <port> | stop <datadir> | answers" ;;
esac
