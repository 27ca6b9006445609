#!/usr/bin/env bash
# An upgrade as the README's steps have it: the database and data folder of an earlier
# release, this build started on them. The server applies every migration at start, each
# row of the earlier tables is still there, the readers' pages of every story answer, and no
# picture of the data folder is replaced or lost. Earlier releases: tests/service/fixtures/.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
shipped="$(dirname "$program")/images"

# Every row of the given tables, in key order, with only the columns they had before.
rows_of() {  # <database> <table:columns>...
  local db="$1" table; shift
  for table in "$@"; do
    echo "== ${table%%:*}"
    admin --database="$db" -e "SELECT ${table#*:} FROM \`${table%%:*}\` ORDER BY 1"
  done
}
pictures_of() { (cd "$1" && find . -type f ! -name '.*' -print0 | sort -z | xargs -0 sha256sum); }

for fixture in "$(dirname "$0")"/fixtures/site-*.sql; do
  release="$(basename "$fixture" .sql)"
  db="$(new_database)"
  admin -e "CREATE DATABASE \`$db\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
  admin --database="$db" <"$fixture"
  # The release's data folder: the pictures it shipped, an editor's upload, and an editor's
  # picture under a shipped picture's name, which no upgrade may replace.
  data="$work/$release"
  mkdir -p "$data/images"
  cp "$shipped"/* "$data/images/"
  printf 'an editor upload' >"$data/images/harbour-night.jpg"
  printf 'the editor own logo' >"$data/images/logo80.png"
  tables=()
  for table in $(admin -e "SELECT table_name FROM information_schema.tables WHERE table_schema = '$db' AND table_name <> 'schema_migrations' ORDER BY 1"); do
    tables+=("$table:$(admin -e "SELECT GROUP_CONCAT(CONCAT('\`', column_name, '\`') ORDER BY ordinal_position) FROM information_schema.columns WHERE table_schema = '$db' AND table_name = '$table'")")
  done
  rows_before="$(rows_of "$db" "${tables[@]}")"
  pictures_before="$(pictures_of "$data/images")"
  stories="$(admin --database="$db" -e "SELECT story_id FROM story WHERE active = 1 ORDER BY 1")"

  start_server QUORVEL_DB_NAME="$db" QUORVEL_DATA_DIR="$data"
  migrations="$(ls "$repo"/db/migrations/*.sql | xargs -n1 basename | sed 's/\.sql$//' | sort)"
  check "$release: every migration is applied at start" \
    test "$(admin --database="$db" -e 'SELECT name FROM schema_migrations ORDER BY 1')" = "$migrations"
  check "$release: every row of the earlier tables is still there" test "$(rows_of "$db" "${tables[@]}")" = "$rows_before"
  check "$release: the rows compared are the site's" test -n "$stories"
  check "$release: the front page answers" test "$(status_of /)" = 200
  for story in $stories; do
    title="$(admin --database="$db" -e "SELECT title FROM story WHERE story_id = $story")"
    page="$(curl -s "http://127.0.0.1:$port/story/$story")"
    check "$release: story $story's page answers with its title" grep -qF "$(sed 's/&/\&amp;/g; s/"/\&quot;/g; s/'"'"'/\&#39;/g; s/</\&lt;/g; s/>/\&gt;/g' <<<"$title")" <<<"$page"
  done
  check "$release: the feed answers" test "$(status_of /feed.xml)" = 200
  check "$release: /healthz answers 200" test "$(status_of /healthz)" = 200
  stop_server
  pictures_after="$(pictures_of "$data/images")"
  check "$release: no picture of the data folder is replaced or lost" \
    test -z "$(comm -23 <(echo "$pictures_before") <(echo "$pictures_after"))"
  # A second start finds nothing to do and changes nothing.
  start_server QUORVEL_DB_NAME="$db" QUORVEL_DATA_DIR="$data"
  stop_server
  check "$release: a second start changes no row" test "$(rows_of "$db" "${tables[@]}")" = "$rows_before"
done
finish
