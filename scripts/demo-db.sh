#!/usr/bin/env bash
# The database of ./run's demo, kept with its data folder:
#
#   scripts/demo-db.sh <folder>
#
# A server that answers at QUORVEL_DB_HOST:QUORVEL_DB_PORT with the configured account is used
# as it is. Otherwise the demo's own server runs from <folder>/mariadb (scripts/db.sh start) on
# the port set in QUORVEL_DB_PORT, else the one kept in <folder>/quorvel.env, else 3306. When
# that port is taken by another program (most often Debian's own MariaDB service) the demo's
# server takes a free port, unless QUORVEL_DB_PORT named it: then it stops with a message
# naming the setting. <folder>/quorvel.env then holds the settings for the scripts that take
# --env (backup.sh, restore.sh), the port among them.
set -euo pipefail
cd "$(dirname "$0")/.."
folder="${1:?usage: demo-db.sh <folder>}"
mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"
settings="$folder/quorvel.env"
export QUORVEL_DB_HOST="${QUORVEL_DB_HOST:-127.0.0.1}"
export QUORVEL_DATA_DIR="${QUORVEL_DATA_DIR:-$folder}"

kept_port=""
[ ! -r "$settings" ] || kept_port="$(sed -n 's/^QUORVEL_DB_PORT=\([0-9]\{1,5\}\)$/\1/p' "$settings")"
port="${QUORVEL_DB_PORT:-${kept_port:-3306}}"

port_taken() { (exec 3<>"/dev/tcp/$QUORVEL_DB_HOST/$1") 2>/dev/null; }
own_server_running() { [ -s "$folder/mariadb/mysqld.pid" ] && kill -0 "$(cat "$folder/mariadb/mysqld.pid")" 2>/dev/null; }

if QUORVEL_DB_PORT="$port" scripts/db.sh answers 2>/dev/null; then
  echo "Using the database server at $QUORVEL_DB_HOST:$port."
else
  if port_taken "$port" && ! own_server_running; then
    if [ -n "${QUORVEL_DB_PORT:-}" ]; then
      echo "demo-db.sh: another program listens on $QUORVEL_DB_HOST:$port (QUORVEL_DB_PORT) and does not let the" \
           "account ${QUORVEL_DB_USER:-quorvel} into ${QUORVEL_DB_NAME:-lentra}. Set QUORVEL_DB_PORT to a free port for" \
           "the demo's own database, or give that server the account (README, Deploying step 2)." >&2
      exit 1
    fi
    taken="$port"
    port="$(scripts/free-port.sh)"
    echo "Port $taken is taken (by Debian's MariaDB service?): the demo's database uses port $port," \
         "kept in $settings."
  fi
  scripts/db.sh start "$folder/mariadb" "$port"
  # The server signs in with an account of its own; root stays the administrator's.
  echo "The database administrator's account (root): mariadb --defaults-file=$folder/mariadb/admin.cnf"
fi

# Every database setting, defaults too, so that the file alone names the demo's database.
export QUORVEL_DB_PORT="$port" QUORVEL_DB_NAME="${QUORVEL_DB_NAME:-lentra}" QUORVEL_DB_USER="${QUORVEL_DB_USER:-quorvel}"
export QUORVEL_DB_PASSWORD="${QUORVEL_DB_PASSWORD:-kzwp}"
(umask 077
 { echo "# Written by scripts/demo-db.sh for ./run's demo: its settings, for scripts/backup.sh --env $settings."
   for name in QUORVEL_DATA_DIR QUORVEL_DB_HOST QUORVEL_DB_PORT QUORVEL_DB_NAME QUORVEL_DB_USER QUORVEL_DB_PASSWORD; do
     [ -z "${!name:-}" ] || printf '%s=%s\n' "$name" "${!name}"
   done
 } >"$settings.new" && mv -f "$settings.new" "$settings")
