#!/usr/bin/env bash
# Writes one archive of the site: a consistent dump of the content database (one transaction,
# so every row is as at one moment while the site keeps running) and the image folder.
#
#   scripts/backup.sh [--env /etc/quorvel/quorvel.env] ARCHIVE.tar.gz
#
# The database comes first: pictures are only ever added (an upload never replaces one), so
# every picture the dumped rows name is in the folder copied after it. The archive holds
# quorvel-backup/{database.sql, images/, SHA256SUMS} and, for a site made by new-site.sh,
# own-site; scripts/restore.sh brings it back.
set -euo pipefail
# The archive holds every story, published or not, and the staging copy beside it: its owner's only.
umask 077
. "$(dirname "$0")/site-settings.sh"

usage() { die "usage: backup.sh [--env FILE] ARCHIVE.tar.gz"; }
take_arguments 1 1 "$@"
archive="${args[0]}"
[ -e "$archive" ] && die "$archive exists; name a new file"
need_data_dir
[ -d "$data_dir/images" ] || die "$data_dir/images is no folder"
write_client_options

staging="$work_dir/quorvel-backup"
mkdir -p "$staging"
db_dump --single-transaction --quick --routines --triggers --events --hex-blob --skip-dump-date \
  --no-create-db --databases "$db_name" >"$staging/database.sql.full" ||
  die "mariadb-dump of $db_name failed"
# Without the database's own name, so it can come back under another.
grep -v -e '^USE `' -e '^CREATE DATABASE' "$staging/database.sql.full" >"$staging/database.sql"
rm "$staging/database.sql.full"
cp -a "$data_dir/images" "$staging/images"
# Pictures being written lie under a hidden temporary name until they are whole.
find "$staging/images" -name ".*" -type f -delete
# The mark of a site of its own (scripts/new-site.sh), which keeps the demo's pictures out.
kept=(database.sql images)
if [ -f "$data_dir/own-site" ]; then cp "$data_dir/own-site" "$staging/own-site"; kept+=(own-site); fi
(cd "$staging" && find "${kept[@]}" -type f -print0 | sort -z | xargs -0 -r sha256sum >SHA256SUMS)
tar -C "$work_dir" -czf "$archive.part" quorvel-backup
mv "$archive.part" "$archive"
echo "backup.sh: $db_name and $(find "$staging/images" -type f | wc -l) pictures in $archive"
