#!/usr/bin/env bash
# ./run's database (scripts/demo-db.sh): a port taken by another program gives the demo's own
# server a free port, kept with its folder for the next start and for backup.sh --env; a
# taken port that the operator named stops it with a message naming the setting; a server
# that lets the account in is used as it is.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
demo_db="$repo/scripts/demo-db.sh"
folder="$work/var"

# Another program on a port: a listener that speaks no MariaDB.
taken="$(free_port)"
node -e "require('net').createServer((c) => c.end()).listen($taken, '127.0.0.1')" &
listener=$!
until (exec 3<>"/dev/tcp/127.0.0.1/$taken") 2>/dev/null; do sleep 0.1; done
stop_all() {
  kill "$listener" 2>/dev/null
  [ ! -d "$folder/mariadb" ] || "$repo/scripts/db.sh" stop "$folder/mariadb" >/dev/null 2>&1
  cleanup
}
trap stop_all EXIT
# The demo's own account and database, as ./run has them; not the test's administrator.
demo() { env -u QUORVEL_DB_USER -u QUORVEL_DB_PASSWORD -u QUORVEL_DB_NAME -u QUORVEL_DB_HOST "$@" "$demo_db" "$folder"; }
kept_port() { sed -n 's/^QUORVEL_DB_PORT=//p' "$folder/quorvel.env"; }

# A named port that is taken: nothing starts, and the message names the setting.
if demo QUORVEL_DB_PORT="$taken" >"$work/named.out" 2>&1; then fail "a named port that is taken was accepted"; fi
check "the refusal names QUORVEL_DB_PORT" grep -q "listens on 127.0.0.1:$taken (QUORVEL_DB_PORT)" "$work/named.out"
check "nothing was started for a named port that is taken" test ! -e "$folder/mariadb"

# The kept port is taken now: the demo's server takes a free one and keeps it.
mkdir -p "$folder" && echo "QUORVEL_DB_PORT=$taken" >"$folder/quorvel.env"
check "a taken kept port gives the demo's server a free port" demo -u QUORVEL_DB_PORT
moved="$(kept_port)"
check "the free port is kept in quorvel.env (got $moved)" test -n "$moved" -a "$moved" != "$taken"
check "the demo's server answers there" env -u QUORVEL_DB_USER -u QUORVEL_DB_PASSWORD -u QUORVEL_DB_NAME \
  QUORVEL_DB_PORT="$moved" "$repo/scripts/db.sh" answers
check "quorvel.env names the data folder for backup.sh" grep -qx "QUORVEL_DATA_DIR=$folder" "$folder/quorvel.env"
check "quorvel.env is for its owner only" test "$(stat -c %a "$folder/quorvel.env")" = 600
mkdir -p "$folder/images"
check "backup.sh --env quorvel.env backs the demo up" "$repo/scripts/backup.sh" --env "$folder/quorvel.env" "$work/demo.tar.gz"

# The next start finds its server on the kept port and uses it.
demo -u QUORVEL_DB_PORT >"$work/again.out" 2>&1
check "the next start uses the kept port" grep -q "Using the database server at 127.0.0.1:$moved" "$work/again.out"
check "the kept port stays" test "$(kept_port)" = "$moved"
finish
