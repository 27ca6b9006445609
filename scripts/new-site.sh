#!/usr/bin/env bash
# Makes an empty site of one's own, instead of the demo: the content tables, one setup row,
# one theme and the front page's menu, no stories. The database (QUORVEL_DB_NAME) must be new
# or empty.
#
#   scripts/new-site.sh [--env /etc/quorvel/quorvel.env] "Site name" https://news.example.org/ ["Slogan"]
set -euo pipefail
. "$(dirname "$0")/site-settings.sh"
repo="$(cd "$(dirname "$0")/.." && pwd)"

usage() { die 'usage: new-site.sh [--env FILE] "Site name" BASE-URL ["Slogan"]'; }
take_arguments 2 3 "$@"
name="${args[0]}" base_url="${args[1]}" slogan="${args[2]:-}"
# The setup table's columns hold these at most.
[ "${#name}" -ge 1 ] && [ "${#name}" -le 45 ] || die "the site name must be 1 to 45 characters"
[ "${#slogan}" -le 45 ] || die "the slogan may be 45 characters at most"
[[ "$base_url" =~ ^https?://[^[:space:]\'\"\\]+/$ ]] && [ "${#base_url}" -le 100 ] ||
  die "the base address must be http(s)://…/ (ending with /, 100 characters at most)"
write_client_options

# Texts go in as hexadecimal literals: nothing the operator types is read as SQL.
hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
text() { if [ -z "$1" ]; then echo "''"; else echo "CONVERT(X'$(hex "$1")' USING utf8mb4)"; fi; }

empty_database
{
  cat "$repo/db/schema.sql"
  cat <<SQL
INSERT INTO setup (setup_id, sitename, slogan, baseurl, theme_id, imgFolder) VALUES
  (1, $(text "$name"), $(text "$slogan"), $(text "$base_url"), 1, '/images/');
INSERT INTO theme (theme_id, title, imgLogo80url, imgLogo50url, menubgcol, menutextcol,
                   menuhovercol, menuFont, menuLineCol, showslogan, sloganFont, sloganTextcol,
                   sloganXPos, sloganTop, siteWidth, siteBgCol, sidePanelCol, topPanelCol,
                   headerBgCol) VALUES
  (1, 'Plain', '/images/logo80.png', '/images/logo50.png', '#333333', '#FFFFFF',
   '#FFD27F', 'bold 15px Arial, Helvetica, sans-serif', '#222222', $([ -n "$slogan" ] && echo 1 || echo 0),
   'italic 18px Georgia, serif', '#3A3A3A', 120, 48, 1280, '#FFFFFF', '#2B2B2E', '#333333', '#F7F7F7');
INSERT INTO menu (title, menuindex, menutype_id) VALUES ('Home', 1, 1);
INSERT INTO storytypes (type_id, name) VALUES (1, 'Featured'), (2, 'Opinion'), (3, 'Brief');
SQL
} | db_client --database="$db_name" || die "loading the new site into $db_name failed"
echo "new-site.sh: the site \"$name\" is in the database $db_name, with no stories yet"

# The first administrator, who adds everybody else in the editor's Accounts tab. Without a
# terminal (and without QUORVEL_ADMIN_NAME) this is left to scripts/account.sh.
admin="${QUORVEL_ADMIN_NAME:-}"
if [ -z "$admin" ] && [ -t 0 ]; then read -r -p "The first administrator's sign-in name (empty: later): " admin; fi
if [ -n "$admin" ]; then
  "$repo/scripts/account.sh" "$admin" || die "the administrator was not made; run scripts/account.sh NAME"
else
  echo "new-site.sh: add the first administrator with scripts/account.sh NAME"
fi
