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
name="O'Hara's \"Weekly\" – Ålesund <&>"
check "new-site.sh without --author and no terminal to ask on stops" \
  bash -c '! QUORVEL_DB_NAME="$0" QUORVEL_DATA_DIR="$1" "$2" Other https://other.example.org/ </dev/null 2>/dev/null' \
  "$(new_database)" "$work/other-data" "$scripts/new-site.sh"
check "new-site.sh makes the site and its first administrator" \
  env QUORVEL_PROGRAM="$program" QUORVEL_ADMIN_NAME=chief QUORVEL_ACCOUNT_PASSWORD="harbour lights at dusk" \
  bash -c 'QUORVEL_DB_NAME="$0" QUORVEL_DATA_DIR="$1" "$2" --author "  Ada   King  Lovelace " "$3" https://news.example.org/ "Facts; first" </dev/null' \
  "$site_db" "$work/site-data" "$scripts/new-site.sh" "$name"
check "the administrator writes as the first author, with a hashed password" \
  test "$(admin --database="$site_db" -e "SELECT CONCAT_WS('|', a.signin, a.role, au.author_id, au.firstname, LEFT(a.passhash, 10))
    FROM account a JOIN author au ON au.author_id = a.author_id")" = 'chief|administrator|1|Ada King|$argon2id$'
check "the new site has one setup row, with its name as typed" \
  test "$(admin --database="$site_db" -e 'SELECT sitename FROM setup')" = "$name"
while read -r table expected; do
  got="$(admin --database="$site_db" -e "SELECT COUNT(*) FROM $table")"
  check "the new site has $expected rows in $table (got $got)" test "$got" = "$expected"
done <<'CASES'
setup 1
theme 1
story 0
author 1
account 1
CASES
check "the first author is named as typed, the last word the last name" \
  test "$(admin --database="$site_db" -e 'SELECT CONCAT(author_id, "|", firstname, "|", lastname) FROM author')" = "1|Ada King|Lovelace"
# The logo: the name in white on a dark plate, in the header's two sizes; the theme wears it.
for logo in "sitelogo80.png 300 64" "sitelogo50.png 190 40"; do
  set -- $logo
  file="$work/site-data/images/$1"
  check "$1 is a $2 x $3 picture" test "$(vipsheader -f width "$file" 2>/dev/null)x$(vipsheader -f height "$file" 2>/dev/null)" = "$2x$3"
  check "$1 has white writing on a dark plate" \
    test "$(vips max "$file" 2>/dev/null | cut -d. -f1)" -ge 250 -a "$(vips min "$file" 2>/dev/null | cut -d. -f1)" -le 50
done
check "the theme wears the new logo" test "$(admin --database="$site_db" -e 'SELECT imgLogo80url FROM theme')" = /images/sitelogo80.png
check "new-site.sh refuses a database that holds a site" \
  bash -c '! QUORVEL_DB_NAME="$0" QUORVEL_DATA_DIR="$1" "$2" --author A Other https://other.example.org/ 2>/dev/null' \
  "$source_db" "$work/other-data" "$scripts/new-site.sh"
check "new-site.sh refuses a base address that is no address" \
  bash -c '! QUORVEL_DB_NAME="$0" QUORVEL_DATA_DIR="$1" "$2" --author A Other "javascript:alert(1)" 2>/dev/null' \
  "$(new_database)" "$work/other-data" "$scripts/new-site.sh"
other_db="$(new_database)"
check "new-site.sh refuses a data folder that holds pictures" \
  bash -c '! QUORVEL_DB_NAME="$0" QUORVEL_DATA_DIR="$1" "$2" --author A Other https://other.example.org/ 2>/dev/null' \
  "$other_db" "$work/data" "$scripts/new-site.sh"
check "a refused new site leaves the database empty" \
  test "$(admin -e "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '$other_db'")" = 0
start_server QUORVEL_DB_NAME="$site_db" QUORVEL_DATA_DIR="$work/site-data"
check "the server serves the new site" test "$(status_of /)" = 200
check "its front page names it" bash -c 'curl -s "$0" | grep -qF "O&#39;Hara&#39;s &quot;Weekly&quot; – Ålesund &lt;&amp;&gt;"' "http://127.0.0.1:$port/"
check "/healthz answers 200 on the new site" test "$(status_of /healthz)" = 200
check "its logo is served" test "$(status_of /images/sitelogo80.png)" = 200
check "its data folder gets the program's pictures and none of the demo's" \
  test "$(ls "$work/site-data/images" | tr '\n' ' ')" = "sitelogo50.png sitelogo80.png upload.png "
stop_server
# Its backup keeps it a site of its own: restored and started, it still has none of the demo's pictures.
check "backup.sh writes the new site's archive" \
  env QUORVEL_DB_NAME="$site_db" QUORVEL_DATA_DIR="$work/site-data" "$scripts/backup.sh" "$work/own.tar.gz"
own_restored="$(new_database)"
check "restore.sh brings the new site back" \
  env QUORVEL_DB_NAME="$own_restored" QUORVEL_DATA_DIR="$work/own-restored" "$scripts/restore.sh" "$work/own.tar.gz"
start_server QUORVEL_DB_NAME="$own_restored" QUORVEL_DATA_DIR="$work/own-restored"
check "the restored new site still has none of the demo's pictures" \
  test "$(ls "$work/own-restored/images" | tr '\n' ' ')" = "sitelogo50.png sitelogo80.png upload.png "
stop_server
finish
