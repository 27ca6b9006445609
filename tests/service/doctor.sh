#!/usr/bin/env bash
# scripts/doctor.sh passes a site configured as deploy/quorvel.env has it, and each of its
# checks fails, with a fix, when one setting is wrong: the database account, a migration not
# applied, the data folder, the proxy and host settings, TLS in front of an https address
# (a throw-away TLS front from openssl), the editors' way in.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
doctor="$repo/scripts/doctor.sh"
site_db="$(demo_database)"
old_db="$(demo_database)"
admin --database="$old_db" -e "DELETE FROM schema_migrations WHERE version = 1"
https_db="$(demo_database)"
admin --database="$https_db" -e "UPDATE setup SET baseurl = 'https://news.example.org/'"
mkdir -p "$work/data/images" "$work/data/temp"

# A TLS front: openssl's test server with a certificate for the given name, on a free port.
tls_pid=""
tls_front() {  # <name>: sets tls_port
  [ -z "$tls_pid" ] || { kill "$tls_pid"; wait "$tls_pid" 2>/dev/null; }
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=$1" -addext "subjectAltName=DNS:$1" \
    -keyout "$work/tls.key" -out "$work/tls.pem" >/dev/null 2>&1
  tls_port="$(free_port)"
  openssl s_server -quiet -accept "$tls_port" -cert "$work/tls.pem" -key "$work/tls.key" -www </dev/null >/dev/null 2>&1 &
  tls_pid=$!
  until (exec 3<>"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null; do
    kill -0 "$tls_pid" 2>/dev/null || { fail "openssl s_server did not start"; return 1; }
    sleep 0.1
  done
}
trap '[ -z "$tls_pid" ] || kill "$tls_pid" 2>/dev/null; cleanup' EXIT

# Runs the doctor on the site as deploy/quorvel.env sets it up, with the given NAME=value
# lines in place of the file's, and keeps its output in $work/doctor.out.
doctor_with() {  # [--tls HOST:PORT] [NAME=value...]
  local args=(--user "$(id -un)") line
  if [ "${1:-}" = --tls ]; then args+=(--tls "$2"); shift 2; fi
  {
    echo "QUORVEL_HTTP_ADDRESS=127.0.0.1"
    echo "QUORVEL_ALLOWED_HOSTS=news.example.org, localhost, 127.0.0.1"
    echo "QUORVEL_TRUSTED_PROXIES=127.0.0.1, ::1"
    echo "QUORVEL_DATA_DIR=$work/data"
    echo "QUORVEL_DB_HOST=${QUORVEL_DB_HOST:-127.0.0.1}"
    echo "QUORVEL_DB_PORT=${QUORVEL_DB_PORT:-3306}"
    echo "QUORVEL_DB_NAME=$site_db"
    echo "QUORVEL_DB_USER=${QUORVEL_DB_USER:-root}"
    echo "QUORVEL_DB_PASSWORD=${QUORVEL_DB_PASSWORD:-}"
    echo "QUORVEL_EDITOR_PASSWORD=a-long-random-editor-password"
    echo "QUORVEL_LOCAL_EDITING=0"
    for line in "$@"; do echo "$line"; done
  } >"$work/doctor.env"
  env -i PATH="$PATH" HOME="$HOME" "$doctor" --env "$work/doctor.env" "${args[@]}" >"$work/doctor.out" 2>&1
}

check "the doctor passes the site as configured" doctor_with
grep -q '^FAIL' "$work/doctor.out" && { cat "$work/doctor.out"; fail "a check fails on the site as configured"; }

# Each case: the check that must fail, and the one setting that makes it fail.
while IFS='|' read -r failing settings; do
  if doctor_with "$settings"; then fail "the doctor passes with ${settings}"; fi
  check "$failing fails with ${settings}" grep -qE "^FAIL +$failing " "$work/doctor.out"
  check "$failing says what to do with ${settings}" grep -A1 -E "^FAIL +$failing " "$work/doctor.out" | grep -q 'fix: .'
  others="$(grep '^FAIL' "$work/doctor.out" | grep -vE "^FAIL +$failing ")"
  [ -z "$others" ] || fail "with ${settings} only $failing fails, not: $others"
done <<CASES
database|QUORVEL_DB_PASSWORD=not-the-password
migrations|QUORVEL_DB_NAME=$old_db
data-folder|QUORVEL_DATA_DIR=$work/no-such-folder
data-folder|QUORVEL_UPLOAD_LIMIT_MB=1048576
proxies|QUORVEL_HTTP_ADDRESS=
proxies|QUORVEL_LOCAL_EDITING=1
hosts|QUORVEL_ALLOWED_HOSTS=*
hosts|QUORVEL_ALLOWED_HOSTS=news.example.org
editing|QUORVEL_EDITOR_PASSWORD=
editing|QUORVEL_EDITOR_PASSWORD=change-this-editor-password
CASES

# A data folder the server's user cannot write in (only root can run the check as another user).
if [ "$(id -u)" = 0 ]; then
  chmod 0700 "$work/data"
  ! env -i PATH="$PATH" HOME="$HOME" "$doctor" --env "$work/doctor.env" --user nobody >"$work/doctor.out" 2>&1 ||
    fail "the doctor passes a data folder its user cannot write in"
  check "data-folder fails for a user who cannot write in it" grep -qE '^FAIL +data-folder +nobody cannot write' "$work/doctor.out"
fi

# TLS in front of an https base address: nothing there, a certificate for another name, one
# for the site's name.
closed="$(free_port)"
! doctor_with --tls "127.0.0.1:$closed" "QUORVEL_DB_NAME=$https_db" || fail "the doctor passes with no TLS front"
check "tls fails with nothing at the TLS front" grep -qE '^FAIL +tls .*nothing answers TLS' "$work/doctor.out"
tls_front other.example.org
! doctor_with --tls "127.0.0.1:$tls_port" "QUORVEL_DB_NAME=$https_db" || fail "the doctor passes a certificate for another name"
check "tls fails with a certificate for another name" grep -qE '^FAIL +tls .*not for news.example.org' "$work/doctor.out"
tls_front news.example.org
check "tls passes with a certificate for the site's name" doctor_with --tls "127.0.0.1:$tls_port" "QUORVEL_DB_NAME=$https_db"
check "the doctor names the TLS front it found" grep -qE '^ok +tls ' "$work/doctor.out"
finish
