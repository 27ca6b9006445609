#!/usr/bin/env bash
# Brings an archive of scripts/backup.sh back into an empty database and an empty data folder:
# it refuses a database that holds any table and an image folder that holds any file, and
# checks every file against the archive's checksums before it touches either.
#
#   scripts/restore.sh [--env /etc/quorvel/quorvel.env] ARCHIVE.tar.gz
#
# The database (QUORVEL_DB_NAME) is made when it does not exist, which takes an account that
# may create databases; the site's own account may restore into an empty one made for it.
# Stop the server first, and start it again afterwards.
set -euo pipefail
. "$(dirname "$0")/site-settings.sh"

usage() { die "usage: restore.sh [--env FILE] ARCHIVE.tar.gz"; }
take_arguments 1 1 "$@"
archive="${args[0]}"
[ -r "$archive" ] || die "cannot read $archive"
need_data_dir
if [ -d "$data_dir/images" ] && [ -n "$(find "$data_dir/images" -mindepth 1 -print -quit)" ]; then
  die "$data_dir/images is not empty; restore into an empty data folder"
fi
write_client_options

tar -C "$work_dir" --no-same-owner --no-same-permissions -xzf "$archive" quorvel-backup ||
  die "$archive is no backup of this site"
staging="$work_dir/quorvel-backup"
[ -f "$staging/database.sql" ] && [ -d "$staging/images" ] && [ -f "$staging/SHA256SUMS" ] ||
  die "$archive is no backup of this site"
(cd "$staging" && sha256sum --quiet --strict -c SHA256SUMS) || die "$archive is damaged: a checksum does not match"
# Only regular files and folders come back: nothing in the archive points elsewhere.
[ -z "$(find "$staging/images" ! -type f ! -type d -print -quit)" ] || die "$archive holds links or devices"

empty_database
db_client --database="$db_name" <"$staging/database.sql" || die "loading the database $db_name failed"
mkdir -p "$data_dir/images" "$data_dir/temp"
cp -R --no-preserve=ownership "$staging/images/." "$data_dir/images/"
[ ! -f "$staging/own-site" ] || cp --no-preserve=ownership "$staging/own-site" "$data_dir/own-site"
echo "restore.sh: $db_name and $(find "$staging/images" -type f | wc -l) pictures restored into $data_dir"
