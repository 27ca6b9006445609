#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and
# runs the whole C++ suite (CTest) under them, against a throw-away MariaDB on a free port.
# Any report of either sanitizer fails the run.
#
#   scripts/sanitize.sh [extra ctest arguments, e.g. -R robust]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-asan
started=$(date +%s)

# -O1 with line tables only: reports keep file and line, and the heaviest file compiles in a
# third of the time it takes with -O2 and full debug information.
cmake -S . -B "$build" -DQUORVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
cmake --build "$build" -j"$(nproc)"
built=$(date +%s)

dbdir="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-asandb.XXXXXX")"
export QUORVEL_DB_HOST=127.0.0.1
export QUORVEL_DB_PORT="$(scripts/free-port.sh)"
export QUORVEL_OPEN_BROWSER=0
cleanup() { scripts/db.sh stop "$dbdir" >/dev/null 2>&1 || true; rm -rf "$dbdir"; }
trap cleanup EXIT
# As in ./test: the server's own account is made, and the tests sign in as the administrator.
export QUORVEL_TEST_APP_DB_USER="${QUORVEL_TEST_APP_DB_USER:-quorvel}"
export QUORVEL_TEST_APP_DB_PASSWORD="${QUORVEL_TEST_APP_DB_PASSWORD:-kzwp}"
QUORVEL_DB_USER="$QUORVEL_TEST_APP_DB_USER" QUORVEL_DB_PASSWORD="$QUORVEL_TEST_APP_DB_PASSWORD" \
  scripts/db.sh start "$dbdir" "$QUORVEL_DB_PORT" >/dev/null
admin_password="$(scripts/db.sh admin-password "$dbdir")"
export QUORVEL_DB_USER=root QUORVEL_DB_PASSWORD="$admin_password"

# halt_on_error makes every UBSan report fatal, so CTest sees it as a failure.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize.supp"
status=0
ctest --test-dir "$build" --output-on-failure -j2 "$@" || status=1
finished=$(date +%s)
echo "sanitize.sh: build $((built - started))s, tests $((finished - built))s"
exit $status
