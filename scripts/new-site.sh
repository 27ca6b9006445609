#!/usr/bin/env bash
# Makes an empty site of one's own, instead of the demo: the content tables, one setup row,
# one theme wearing a plain logo drawn from the site's name, the front page's menu, the first
# author and no stories. The database (QUORVEL_DB_NAME) must be new or empty, and so must the
# data folder's images/ (QUORVEL_DATA_DIR), which gets the logo and none of the demo's pictures.
#
#   scripts/new-site.sh [--env /etc/quorvel/quorvel.env] [--author "First Last"] "Site name" https://news.example.org/ ["Slogan"]
#
# Without --author the first author's name is asked for on the terminal.
set -euo pipefail
. "$(dirname "$0")/site-settings.sh"
repo="$(cd "$(dirname "$0")/.." && pwd)"

usage() { die 'usage: new-site.sh [--env FILE] [--author "First Last"] "Site name" BASE-URL ["Slogan"]'; }
author="" rest=()
while [ $# -gt 0 ]; do
  case "$1" in
    --author) [ $# -ge 2 ] || usage; author="$2"; shift 2 ;;
    *) rest+=("$1"); shift ;;
  esac
done
take_arguments 2 3 "${rest[@]}"
name="${args[0]}" base_url="${args[1]}" slogan="${args[2]:-}"
# The setup table's columns hold these at most.
[ "${#name}" -ge 1 ] && [ "${#name}" -le 45 ] || die "the site name must be 1 to 45 characters"
[ "${#slogan}" -le 45 ] || die "the slogan may be 45 characters at most"
[[ "$name$slogan" =~ [[:cntrl:]] ]] && die "the name and the slogan are one line each, without control characters"
[[ "$base_url" =~ ^https?://[^[:space:]\'\"\\]+/$ ]] && [ "${#base_url}" -le 100 ] ||
  die "the base address must be http(s)://…/ (ending with /, 100 characters at most)"
need_data_dir
if [ -d "$data_dir/images" ] && [ -n "$(find "$data_dir/images" -mindepth 1 -print -quit)" ]; then
  die "$data_dir/images is not empty; a new site starts with an empty data folder"
fi
write_client_options

# Texts go in as hexadecimal literals: nothing the operator types is read as SQL.
hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
text() { if [ -z "$1" ]; then echo "''"; else echo "CONVERT(X'$(hex "$1")' USING utf8mb4)"; fi; }

# ---- the first author ----
# Stories name an author from the list; a new site has the one who set it up.
if [ -z "$author" ]; then
  [ -t 0 ] || die "name the first author with --author \"First Last\""
  read -r -p "The first author's name, as stories show it: " author
fi
author="$(printf '%s' "$author" | tr -s '[:space:]' ' ' | sed 's/^ //; s/ $//')"
[ -n "$author" ] || die "the first author needs a name"
# The last word is the last name; a single word stays a first name, as a desk's signature does.
if [[ "$author" == *" "* ]]; then first="${author% *}" last="${author##* }"; else first="$author" last=""; fi
[ "${#first}" -le 45 ] && [ "${#last}" -le 45 ] || die "the author's first and last names may be 45 characters each"
author_sql="INSERT INTO author (author_id, firstname, lastname) VALUES
  (1, $(text "$first"), $([ -n "$last" ] && text "$last" || echo NULL));"

# ---- the logo ----
# The site's name in white on the plain theme's dark plate, in the two sizes the header uses.
# Pango reads the text as markup, so its special characters are escaped.
markup="$(printf '%s' "$name" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e "s/'/\&#39;/g" -e 's/"/\&quot;/g')"
draw_logo() {  # <width> <height> <file>
  local width="$1" height="$2" mask="$work_dir/mask-$1.v" placed="$work_dir/placed-$1.v"
  command -v vips >/dev/null || die "vips is not installed (scripts/install-deps.sh installs libvips-tools)"
  # One line, largest that fits; a long name that would come out small takes two lines.
  vips text "$mask" "$markup" --font "serif bold" --width $((width - 24)) --height $((height - 20)) --wrap none ||
    die "vips could not draw the logo"
  if [ "$(vipsheader -f height "$mask")" -lt $(((height - 20) / 2)) ]; then
    vips text "$mask" "$markup" --font "serif bold" --width $((width - 24)) --height $((height - 12)) --wrap word ||
      die "vips could not draw the logo"
  fi
  vips gravity "$mask" "$placed" centre "$width" "$height"
  # Plate colour where the mask is 0, white where it is 255, the edges blended between.
  vips linear "$placed" "$3" "0.831373 0.831373 0.819608" "43 43 46" --uchar
}
draw_logo 300 64 "$work_dir/sitelogo80.png"
draw_logo 190 40 "$work_dir/sitelogo50.png"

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
  (1, 'Plain', '/images/sitelogo80.png', '/images/sitelogo50.png', '#333333', '#FFFFFF',
   '#FFD27F', 'bold 15px Arial, Helvetica, sans-serif', '#222222', $([ -n "$slogan" ] && echo 1 || echo 0),
   'italic 18px Georgia, serif', '#3A3A3A', 120, 48, 1280, '#FFFFFF', '#2B2B2E', '#333333', '#F7F7F7');
INSERT INTO menu (title, menuindex, menutype_id) VALUES ('Home', 1, 1);
INSERT INTO storytypes (type_id, name) VALUES (1, 'Featured'), (2, 'Opinion'), (3, 'Brief');
$author_sql
SQL
} | db_client --database="$db_name" || die "loading the new site into $db_name failed"
# The data folder: the logo, and the mark that keeps the demo's pictures out of it (the server
# copies only the program's own pictures into a site of its own).
mkdir -p "$data_dir/images"
install -m 0644 "$work_dir/sitelogo80.png" "$work_dir/sitelogo50.png" "$data_dir/images/"
echo "A site of its own, made by scripts/new-site.sh: the demo's pictures are not copied here." >"$data_dir/own-site"
echo "new-site.sh: the site \"$name\" is in the database $db_name, with its first author ($author) and no stories yet;"
echo "new-site.sh: its logo is in $data_dir/images"

# The first administrator, who adds everybody else in the editor's Accounts tab, writes as the
# first author. Without a terminal (and without QUORVEL_ADMIN_NAME) this is left to
# scripts/account.sh.
admin="${QUORVEL_ADMIN_NAME:-}"
if [ -z "$admin" ] && [ -t 0 ]; then read -r -p "The first administrator's sign-in name (empty: later): " admin; fi
if [ -n "$admin" ]; then
  "$repo/scripts/account.sh" "$admin" "$author" || die "the administrator was not made; run scripts/account.sh NAME"
  # account.sh gives a new account an author of its own; on a new site, whose one account this
  # is, that is the first author.
  db_client --database="$db_name" -e "UPDATE account SET author_id = 1; DELETE FROM author WHERE author_id <> 1;" ||
    die "the administrator could not be made the first author"
else
  echo "new-site.sh: add the first administrator with scripts/account.sh NAME"
fi
