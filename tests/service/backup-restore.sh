#!/usr/bin/env bash
# scripts/backup.sh and scripts/restore.sh round-trip the demo site: every row of every table
# and every picture (by checksum) come back; restore refuses a database or image folder that
# is not empty and an archive that was changed. scripts/new-site.sh makes an empty site that
# the server serves.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
scripts="$repo/scripts"
source_db="$(demo_database)"
mkdir -p "$work/data/images"
cp "$(dirname "$program")"/images/* "$work/data/images/"
printf 'an upload' >"$work/data/images/a picture, with spaces.jpg"
printf 'half' >"$work/data/images/.pending.jpg.part"

# The service's environment file, as deploy/quorvel.env has it (a line with spaces and a comma
# that no shell may run).
cat >"$work/quorvel.env" <<ENV
QUORVEL_TRUSTED_PROXIES=127.0.0.1, ::1
QUORVEL_DB_HOST=${QUORVEL_DB_HOST:-127.0.0.1}
QUORVEL_DB_PORT=${QUORVEL_DB_PORT:-3306}
QUORVEL_DB_NAME=$source_db
QUORVEL_DB_USER=${QUORVEL_DB_USER:-root}
QUORVEL_DB_PASSWORD=${QUORVEL_DB_PASSWORD:-}
QUORVEL_DATA_DIR=$work/data
ENV
check "backup.sh writes the archive" env -u QUORVEL_DB_NAME -u QUORVEL_DATA_DIR \
  "$scripts/backup.sh" --env "$work/quorvel.env" "$work/site.tar.gz"
check "the archive is its owner's only (it holds unpublished stories)" \
  test "$(stat -c %a "$work/site.tar.gz")" = 600
check "backup.sh will not overwrite an archive" \
  bash -c '! "$0" --env "$1" "$2" 2>/dev/null' "$scripts/backup.sh" "$work/quorvel.env" "$work/site.tar.gz"

# Every row of every table, in key order, as the client prints it.
rows_of() {
  local table
  for table in $(admin -e "SELECT table_name FROM information_schema.tables WHERE table_schema = '$1' ORDER BY 1"); do
    echo "== $table"
    admin --database="$1" -e "SELECT * FROM \`$table\` ORDER BY 1"
  done
}
pictures_of() { (cd "$1" && find . -type f ! -name '.*' -print0 | sort -z | xargs -0 sha256sum); }

restored_db="$(new_database)"
check "restore.sh brings the archive back" \
  env QUORVEL_DB_NAME="$restored_db" QUORVEL_DATA_DIR="$work/restored" "$scripts/restore.sh" "$work/site.tar.gz"
check "every row is back" test "$(rows_of "$source_db")" = "$(rows_of "$restored_db")"
check "the rows compared are the demo site's" test "$(admin --database="$restored_db" -e 'SELECT COUNT(*) FROM story')" -gt 0
check "every picture is back" test "$(pictures_of "$work/data/images")" = "$(pictures_of "$work/restored/images")"
check "a picture still being written is not in the backup" test ! -e "$work/restored/images/.pending.jpg.part"

# ---- refusals ----
refused() {  # what, database, data folder, archive: restore must fail and leave both as they were
  local db="$2" folder="$3" archive="$4" tables_before files_before
  tables_before="$(admin -e "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '$db'")"
  files_before="$(find "$folder" -type f 2>/dev/null | wc -l)"
  if env QUORVEL_DB_NAME="$db" QUORVEL_DATA_DIR="$folder" "$scripts/restore.sh" "$archive" >"$work/refusal.log" 2>&1; then
    fail "restore.sh accepted $1"; return
  fi
  check "restore.sh says why it refuses $1" grep -q . "$work/refusal.log"
  check "a refused restore ($1) leaves the database" \
    test "$(admin -e "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '$db'")" = "$tables_before"
  check "a refused restore ($1) leaves the folder" test "$(find "$folder" -type f 2>/dev/null | wc -l)" = "$files_before"
}
empty_db="$(new_database)"
admin -e "CREATE DATABASE \`$empty_db\`"
mkdir -p "$work/tampered" && tar -C "$work/tampered" -xzf "$work/site.tar.gz"
printf 'not the picture' >"$work/tampered/quorvel-backup/images/logo80.png"
tar -C "$work/tampered" -czf "$work/tampered.tar.gz" quorvel-backup
printf 'not an archive' >"$work/junk.tar.gz"
refused "a database that is not empty" "$restored_db" "$work/new-folder-1" "$work/site.tar.gz"
refused "an image folder that is not empty" "$empty_db" "$work/data" "$work/site.tar.gz"
refused "a changed archive" "$empty_db" "$work/new-folder-2" "$work/tampered.tar.gz"
refused "a file that is no archive" "$empty_db" "$work/new-folder-3" "$work/junk.tar.gz"

# ---- a site of one's own ----
site_db="$(new_database)"
name="O'Hara's \"Weekly\" – Ålesund"
check "new-site.sh makes the site" env QUORVEL_DB_NAME="$site_db" "$scripts/new-site.sh" "$name" https://news.example.org/ "Facts; first"
check "the new site has one setup row, with its name as typed" \
  test "$(admin --database="$site_db" -e 'SELECT sitename FROM setup')" = "$name"
while read -r table expected; do
  got="$(admin --database="$site_db" -e "SELECT COUNT(*) FROM $table")"
  check "the new site has $expected rows in $table (got $got)" test "$got" = "$expected"
done <<'CASES'
setup 1
theme 1
story 0
CASES
check "new-site.sh refuses a database that holds a site" \
  bash -c '! QUORVEL_DB_NAME="$0" "$1" Other https://other.example.org/ 2>/dev/null' "$source_db" "$scripts/new-site.sh"
check "new-site.sh refuses a base address that is no address" \
  bash -c '! QUORVEL_DB_NAME="$0" "$1" Other "javascript:alert(1)" 2>/dev/null' "$(new_database)" "$scripts/new-site.sh"
mkdir -p "$work/site-data"
start_server QUORVEL_DB_NAME="$site_db" QUORVEL_DATA_DIR="$work/site-data"
check "the server serves the new site" test "$(status_of /)" = 200
check "its front page names it" bash -c 'curl -s "$0" | grep -qF "O&#39;Hara&#39;s &quot;Weekly&quot;"' "http://127.0.0.1:$port/"
check "/healthz answers 200 on the new site" test "$(status_of /healthz)" = 200
stop_server
finish
