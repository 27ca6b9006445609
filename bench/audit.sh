#!/usr/bin/env bash
# Readers' audits: Lighthouse and axe-core scores of the front page, a story page, a section
# page and a search page.
#
#   bench/audit.sh
#
# Installs the browser tests' packages when Lighthouse or axe-core is missing, builds the
# server in QUORVEL_BUILD_DIR (build/), starts a throw-away MariaDB on a free port and runs
# bench/audit.mjs, which starts the server with the demo site and audits `/` and the lead
# story's page with Lighthouse's mobile and desktop presets and with axe-core after the
# page has drawn (390 and 1443 px wide). Prints the scores, what cost points and a table of
# figures against their targets (Lighthouse: median of RUNS runs, 3); exits 1 when one is
# missed. Takes about four minutes.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
export QUORVEL_BUILD_DIR=$(realpath -m "${QUORVEL_BUILD_DIR:-build}")

if [ ! -f tests/browser/node_modules/lighthouse/package.json ] || [ ! -f tests/browser/node_modules/axe-core/package.json ]; then
  echo "Installing the browser tests' packages" >&2
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
fi
[ -f "$QUORVEL_BUILD_DIR/CMakeCache.txt" ] || cmake -S "$repo" -B "$QUORVEL_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$QUORVEL_BUILD_DIR" -j2 --target quorvel startfolder >/dev/null

dbdir=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-auditdb.XXXXXX")
cleanup() { scripts/db.sh stop "$dbdir" >/dev/null 2>&1 || true; rm -rf "$dbdir"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
export QUORVEL_DB_HOST=127.0.0.1 QUORVEL_DB_PORT=$(scripts/free-port.sh) QUORVEL_OPEN_BROWSER=0
scripts/db.sh start "$dbdir" "$QUORVEL_DB_PORT" >&2
# The audit makes a database of its own for the site, as the browser tests do: as the administrator.
export QUORVEL_DB_USER=root QUORVEL_DB_PASSWORD="$(scripts/db.sh admin-password "$dbdir")"
node bench/audit.mjs
