# Sourced by the service tests: a content database of the test's own, the real server on a
# free port, and checks that say what failed. Needs QUORVEL_DB_HOST/PORT/USER/PASSWORD of an
# account that may create databases (./test gives the administrator's).
repo="$1" program="$2"
work="$(umask 077; mktemp -d "${TMPDIR:-/tmp}/quorvel-service.XXXXXX")"
failures=0 server_pid="" databases=()
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what="$1"; shift; "$@" || fail "$what"; }

cleanup() {
  [ -z "$server_pid" ] || { kill -TERM "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }
  for db in "${databases[@]}"; do admin -e "DROP DATABASE IF EXISTS \`$db\`" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

quoted() { local v="${1//\\/\\\\}"; printf '"%s"' "${v//\"/\\\"}"; }
{ echo "[client]"
  echo "user=$(quoted "${QUORVEL_DB_USER:-root}")"; echo "password=$(quoted "${QUORVEL_DB_PASSWORD:-}")"
  echo "host=${QUORVEL_DB_HOST:-127.0.0.1}"; echo "port=${QUORVEL_DB_PORT:-3306}"; echo "protocol=tcp"
} >"$work/admin.cnf"
admin() { mariadb --defaults-extra-file="$work/admin.cnf" --batch --skip-column-names "$@"; }

# A new database name, dropped at the end.
new_database() { local name="qs_$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"; databases+=("$name"); echo "$name"; }
demo_database() {
  local name; name="$(new_database)"
  admin -e "CREATE DATABASE \`$name\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
  cat "$repo/db/schema.sql" "$repo/db/demo.sql" | admin --database="$name"
  echo "$name"
}

free_port() { "$repo/scripts/free-port.sh"; }

# Starts the program with the given NAME=value settings; sets port and server_pid.
port=""
start_server() {
  port="$(free_port)"
  env QUORVEL_OPEN_BROWSER=0 QUORVEL_HTTP_ADDRESS=127.0.0.1 QUORVEL_HTTP_PORT="$port" "$@" \
    "$program" >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/robots.txt" && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/server.log"; fail "the server did not start"; exit 1
}
stop_server() { kill -TERM "$server_pid"; wait "$server_pid" || true; server_pid=""; }

# The status of a GET, with extra curl arguments (headers).
status_of() { local path="$1"; shift; curl -s -o /dev/null -w '%{http_code}' "$@" "http://127.0.0.1:$port$path"; }

finish() {
  if [ "$failures" = 0 ]; then echo "$(basename "$0" .sh): all checks pass"; exit 0; fi
  echo "$(basename "$0" .sh): $failures checks failed"; exit 1
}
