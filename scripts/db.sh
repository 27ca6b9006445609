#!/usr/bin/env bash
# A private MariaDB server for running and testing Quorvel.
#
#   scripts/db.sh start <datadir> <port>   start a server with its data in <datadir>, listening
#                                          on 127.0.0.1:<port> and <datadir>/mysqld.sock; the
#                                          first start creates the server's files, gives every
#                                          root account the administrator's password and loads
#                                          the content database with the demo site; every
#                                          start makes sure the application account is there
#   scripts/db.sh stop <datadir>           stop that server and wait until it has ended
#   scripts/db.sh answers                  exit 0 when a server answers at QUORVEL_DB_HOST:PORT
#                                          with the configured account and database
#   scripts/db.sh admin-password <datadir> print the administrator's password, for scripts that
#                                          run tests which make databases of their own
#
# Two accounts. root is the administrator's: its password is QUORVEL_DB_ADMIN_PASSWORD when that
# is set the first time the folder is started, else one made up then, and either way it is kept
# in <datadir>/admin.cnf (readable by its owner only; `mariadb --defaults-file=<datadir>/admin.cnf`
# signs in with it). The server signs in as QUORVEL_DB_USER, an account with every right on the
# content database and none elsewhere, allowed all connections but a reserve: a flood of
# sessions then cannot take the last connections from the administrator. A folder made before
# the application account existed gets it on its next start. With QUORVEL_DB_USER=root (the
# tests, which make databases of their own) no account is made and, unless
# QUORVEL_DB_ADMIN_PASSWORD says otherwise, QUORVEL_DB_PASSWORD becomes root's password.
#
# Settings (environment): QUORVEL_DB_HOST (127.0.0.1), QUORVEL_DB_PORT (3306, for `answers`),
# QUORVEL_DB_NAME (lentra), QUORVEL_DB_USER (quorvel), QUORVEL_DB_PASSWORD (kzwp),
# QUORVEL_DB_ADMIN_PASSWORD (unset), QUORVEL_DB_MAX_CONNECTIONS (500),
# QUORVEL_DB_START_SECONDS (60: how long start waits).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
db_host="${QUORVEL_DB_HOST:-127.0.0.1}"
db_port="${QUORVEL_DB_PORT:-3306}"
db_name="${QUORVEL_DB_NAME:-lentra}"
db_user="${QUORVEL_DB_USER:-quorvel}"
db_password="${QUORVEL_DB_PASSWORD:-kzwp}"
max_connections="${QUORVEL_DB_MAX_CONNECTIONS:-500}"
start_seconds="${QUORVEL_DB_START_SECONDS:-60}"
# The password every root account had before the administrator got one of its own.
builtin_password="kzwp"
# Connections the application account may not take: the administrator's way in during a flood.
reserved_connections=10
# The hosts a client on this machine signs in from: the socket, IPv4 and IPv6 loopback.
app_hosts=(localhost 127.0.0.1 ::1)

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

# A value for an option file: quoted, so that "#" is no comment, with the characters the
# client reads as escapes escaped.
option_value() {
  local v="$1"
  v="${v//\\/\\\\}"
  v="${v//\"/\\\"}"
  v="${v//$'\n'/\\n}"
  v="${v//$'\t'/\\t}"
  v="${v//$'\r'/\\r}"
  printf '"%s"' "$v"
}

# The value of an option file's line as the client reads it: quotes taken off, escapes undone.
option_text() {
  local v="$1" out="" c
  if [ "${#v}" -ge 2 ] && { [[ $v == \"*\" ]] || [[ $v == \'*\' ]]; }; then v="${v:1:${#v}-2}"; fi
  while [ -n "$v" ]; do
    c="${v:0:1}"
    v="${v:1}"
    if [ "$c" = '\' ] && [ -n "$v" ]; then
      case "${v:0:1}" in
        n) c=$'\n' ;; t) c=$'\t' ;; r) c=$'\r' ;; b) c=$'\b' ;; s) c=' ' ;;
        '\' | '"' | "'") c="${v:0:1}" ;;
        *) c="\\${v:0:1}" ;;
      esac
      v="${v:1}"
    fi
    out+="$c"
  done
  printf '%s' "$out"
}

# Client options go through a private option file so that the password never appears on a
# command line or in a message.
client_options=""
cleanup() { [ -z "$client_options" ] || rm -f "$client_options"; }
trap cleanup EXIT

write_client_options() {  # <user> <password> [socket]
  cleanup
  client_options="$(mktemp "${TMPDIR:-/tmp}/quorvel-db.XXXXXX")"
  chmod 600 "$client_options"
  {
    echo "[client]"
    echo "user=$(option_value "$1")"
    echo "password=$(option_value "$2")"
    if [ -n "${3:-}" ]; then echo "socket=$(option_value "$3")"; else
      echo "host=$db_host"
      echo "port=$db_port"
      echo "protocol=tcp"
    fi
    echo "connect-timeout=5"
  } >"$client_options"
}

client() { "$(find_program mariadb mysql)" --defaults-file="$client_options" "$@"; }

# Runs statements that carry a password: through standard input, never on a command line,
# and on failure shows the error without the part of the statement the client quotes.
client_secret() {  # <statements> <what failed>
  local output
  if ! output="$(client <<<"$1" 2>&1)"; then
    grep '^ERROR' <<<"$output" | sed "s/ near '.*//" >&2 || true
    die "$2"
  fi
}

signs_in() { client -e "select 1" >/dev/null 2>&1; }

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

# A string literal; backslashes are escapes in MariaDB's literals, so they are doubled too.
sql_quote() {
  local v="${1//\\/\\\\}"
  printf "'%s'" "${v//\'/\'\'}"
}

# The database name as an identifier, and as the pattern a GRANT takes, where "_" and "%"
# would match other names too.
db_identifier() { printf '`%s`' "${db_name//\`/\`\`}"; }
db_grant_pattern() {
  local v="${db_name//\\/\\\\}"
  v="${v//_/\\_}"
  v="${v//%/\\%}"
  printf '`%s`' "${v//\`/\`\`}"
}

# ---- the administrator ------------------------------------------------------------------------

admin_password_of() {  # <datadir>: the password kept in its admin.cnf
  local line
  line="$(grep -m1 '^[[:space:]]*password[[:space:]]*=' "$1/admin.cnf")" || die "no password in $1/admin.cnf"
  line="${line#*=}"
  line="${line#"${line%%[![:space:]]*}"}"
  option_text "${line%"${line##*[![:space:]]}"}"
}

write_admin_options() {  # <datadir> <password>
  local file="$1/admin.cnf"
  (umask 077 && {
    echo "# The administrator's account (root) of this private MariaDB server:"
    echo "#   mariadb --defaults-file=$file"
    echo "[client]"
    echo "user=root"
    echo "password=$(option_value "$2")"
    echo "socket=$(option_value "$1/mysqld.sock")"
  } >"$file.new")
  mv -f "$file.new" "$file"
}

made_up_password() { head -c 18 /dev/urandom | base64 | tr '+/' 'Qz'; }

# Signs in as root over the socket and leaves the client options pointing at that account.
# root's password is the one in admin.cnf; a new folder's root has none yet, and a folder made
# before admin.cnf existed has the configured password or the built-in one. In those cases
# root gets its own password here, which admin.cnf then keeps.
sign_in_as_admin() {  # <datadir>
  local datadir="$1" socket="$1/mysqld.sock" current="" wanted="" found="" candidate host statements=""
  if [ -s "$datadir/admin.cnf" ]; then
    current="$(admin_password_of "$datadir")"
    write_client_options root "$current" "$socket"
    if signs_in; then return 0; fi
  fi
  for candidate in "" "${QUORVEL_DB_ADMIN_PASSWORD:-}" "${QUORVEL_DB_PASSWORD:-}" "$builtin_password"; do
    # The empty password only for a new folder: its root has no password yet.
    if [ -z "$candidate" ] && [ -e "$datadir/quorvel-ready" ]; then continue; fi
    write_client_options root "$candidate" "$socket"
    if signs_in; then found=1; current="$candidate"; break; fi
  done
  [ -n "$found" ] || return 1

  wanted="${QUORVEL_DB_ADMIN_PASSWORD:-}"
  # Configured to run as root: the configured password is the administrator's.
  if [ -z "$wanted" ] && [ "$db_user" = root ]; then wanted="${QUORVEL_DB_PASSWORD:-}"; fi
  # A password of the operator's own choosing stays; the built-in one does not.
  if [ -z "$wanted" ] && [ -n "$current" ] && [ "$current" != "$builtin_password" ]; then wanted="$current"; fi
  if [ -z "$wanted" ]; then wanted="$(made_up_password)"; fi

  # admin.cnf is written first: should the change below not happen, the next start finds
  # the old password again and makes a new one.
  write_admin_options "$datadir" "$wanted"
  if [ "$wanted" != "$current" ]; then
    # Every root account that mariadb-install-db made (localhost, 127.0.0.1, ::1, the host
    # name) gets the password, so nobody on this machine gets in without it.
    while IFS= read -r host; do
      statements+="ALTER USER 'root'@$(sql_quote "$host") IDENTIFIED BY $(sql_quote "$wanted");"$'\n'
    done < <(client -N -B -e "select host from mysql.user where user='root'")
    client_secret "$statements FLUSH PRIVILEGES;" "could not set the password of the root accounts"
    write_client_options root "$wanted" "$socket"
  fi
  echo "db.sh: the administrator's account (root) is in $datadir/admin.cnf"
}

# ---- the application account --------------------------------------------------------------------

# The configured account, on this machine's addresses, with every right on the content
# database and no other, and a share of the connections that leaves some to the administrator.
# Made when missing; its connection limit follows the server's max_connections on every start.
make_application_account() {
  local quoted_user limit host account statements="" existing
  if [ "$db_user" = root ]; then
    echo "db.sh: QUORVEL_DB_USER is root: the server signs in as the administrator" >&2
    return
  fi
  limit="$(client -N -B -e "select @@global.max_connections")"
  [[ $limit =~ ^[0-9]+$ ]] && [ "$limit" -gt "$reserved_connections" ] ||
    die "max_connections is $limit: too few to keep $reserved_connections for the administrator"
  limit=$((limit - reserved_connections))
  quoted_user="$(sql_quote "$db_user")"
  existing="$(client -N -B <<<"select count(*) from mysql.user where user=$quoted_user")"
  if [ "$existing" = 0 ]; then
    echo "db.sh: creating the account $db_user (rights on $db_name only, at most $limit connections)"
  fi
  for host in "${app_hosts[@]}"; do
    account="$quoted_user@$(sql_quote "$host")"
    statements+="CREATE USER IF NOT EXISTS $account IDENTIFIED BY $(sql_quote "$db_password");"$'\n'
    statements+="ALTER USER $account WITH MAX_USER_CONNECTIONS $limit;"$'\n'
    statements+="GRANT ALL PRIVILEGES ON $(db_grant_pattern).* TO $account;"$'\n'
  done
  client_secret "$statements" "could not make the account $db_user"
}

create_content_database() {  # <datadir>
  echo "db.sh: creating database $db_name with the demo site"
  client -e "CREATE DATABASE $(db_identifier) CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
  cat "$repo/db/schema.sql" "$repo/db/demo.sql" | client --database="$db_name"
}

# Says so when the configured account cannot use the content database over TCP, as the
# server would, e.g. after its password setting changed; the client's message names no password.
check_configured_account() {  # <port>
  local output
  db_host=127.0.0.1 db_port="$1" write_client_options "$db_user" "$db_password"
  if ! output="$(client --database="$db_name" -e "select 1" 2>&1 >/dev/null)"; then
    echo "db.sh: warning: the account $db_user cannot use $db_name: $output" >&2
  fi
}

start() {
  local datadir="${1:-}" port="${2:-}"
  [ -n "$datadir" ] && [ -n "$port" ] || die "usage: db.sh start <datadir> <port>"
  [[ $max_connections =~ ^[0-9]+$ ]] || die "QUORVEL_DB_MAX_CONNECTIONS: '$max_connections' is not a number"
  mkdir -p "$datadir"
  datadir="$(cd "$datadir" && pwd)"
  if [ -n "$(server_pid "$datadir")" ]; then
    echo "db.sh: the server in $datadir is already running (pid $(server_pid "$datadir"))"
    return
  fi
  [ -d "$datadir/mysql" ] || install_server_files "$datadir"
  launch_server "$datadir" "$port"
  wait_until_answering "$datadir"
  if sign_in_as_admin "$datadir"; then
    if [ ! -e "$datadir/quorvel-ready" ]; then
      create_content_database "$datadir"
      touch "$datadir/quorvel-ready"
    fi
    make_application_account
  elif [ -e "$datadir/quorvel-ready" ]; then
    echo "db.sh: warning: cannot sign in as root with $datadir/admin.cnf; the account $db_user was not checked" >&2
  else
    die "cannot sign in to the new server in $datadir as root"
  fi
  check_configured_account "$port"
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
  write_client_options "$db_user" "$db_password"
  client --database="$db_name" -e "select 1" >/dev/null 2>&1
}

admin_password() {
  local datadir="${1:-}"
  [ -n "$datadir" ] || die "usage: db.sh admin-password <datadir>"
  [ -s "$datadir/admin.cnf" ] || die "no $datadir/admin.cnf (start the server once first)"
  printf '%s\n' "$(admin_password_of "$datadir")"
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  answers) answers ;;
  admin-password) shift; admin_password "$@" ;;
  *) die "usage: db.sh start <datadir> <port> | stop <datadir> | answers | admin-password <datadir>" ;;
esac
