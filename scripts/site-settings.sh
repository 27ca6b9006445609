# Sourced by backup.sh, restore.sh and new-site.sh: the site's settings, and the database
# client signed in without a password on any command line.
#
# Settings come from the environment (QUORVEL_DB_HOST, QUORVEL_DB_PORT, QUORVEL_DB_NAME,
# QUORVEL_DB_USER, QUORVEL_DB_PASSWORD, QUORVEL_DATA_DIR), or from the service's environment
# file given with --env FILE (read as NAME=value lines, never run as shell), which wins.

die() { echo "$(basename "$0"): $*" >&2; exit 1; }

# Reads QUORVEL_* lines of an environment file into the environment.
read_env_file() {
  local file="$1" name value
  [ -r "$file" ] || die "cannot read $file"
  while IFS= read -r line || [ -n "$line" ]; do
    [[ "$line" =~ ^[[:space:]]*(QUORVEL_[A-Z0-9_]+)=(.*)$ ]] || continue
    name="${BASH_REMATCH[1]}" value="${BASH_REMATCH[2]}"
    value="${value#"${value%%[![:space:]]*}"}"; value="${value%"${value##*[![:space:]]}"}"
    if [[ "$value" =~ ^\"(.*)\"$ || "$value" =~ ^\'(.*)\'$ ]]; then value="${BASH_REMATCH[1]}"; fi
    export "$name=$value"
  done <"$file"
}

db_host="" db_port="" db_name="" data_dir="" args=()
# The script's arguments: an --env FILE first is read; the rest are left in `args`, and
# their count must lie between $1 and $2 (else `usage`). Then the settings are loaded.
take_arguments() {
  local least="$1" most="$2"; shift 2
  if [ "${1:-}" = --env ]; then [ $# -ge 2 ] || usage; read_env_file "$2"; shift 2; fi
  [ $# -ge "$least" ] && [ $# -le "$most" ] || usage
  args=("$@")
  load_settings
}

# The data folder must be named for backups and restores.
need_data_dir() { [ -n "$data_dir" ] || die "QUORVEL_DATA_DIR is not set: name the site's data folder"; }

load_settings() {
  db_host="${QUORVEL_DB_HOST:-127.0.0.1}"
  db_port="${QUORVEL_DB_PORT:-3306}"
  db_name="${QUORVEL_DB_NAME:-lentra}"
  data_dir="${QUORVEL_DATA_DIR:-}"
  [[ "$db_name" =~ ^[A-Za-z0-9_]{1,64}$ ]] || die "QUORVEL_DB_NAME must be letters, digits and _ (64 at most)"
  [[ "$db_port" =~ ^[0-9]{1,5}$ ]] || die "QUORVEL_DB_PORT must be a port number"
}

# A value for an option file: quoted, with the client's escapes escaped.
option_value() {
  local v="$1"
  v="${v//\\/\\\\}"; v="${v//\"/\\\"}"; v="${v//$'\n'/\\n}"; v="${v//$'\t'/\\t}"; v="${v//$'\r'/\\r}"
  printf '"%s"' "$v"
}

# A private folder for the option file and anything else the script makes; removed at exit.
work_dir="$(umask 077; mktemp -d "${TMPDIR:-/tmp}/quorvel-site.XXXXXX")"
trap 'rm -rf "$work_dir"' EXIT
client_options="$work_dir/client.cnf"

write_client_options() {
  (umask 077
   { echo "[client]"
     echo "user=$(option_value "${QUORVEL_DB_USER:-quorvel}")"
     echo "password=$(option_value "${QUORVEL_DB_PASSWORD:-kzwp}")"
     echo "host=$(option_value "$db_host")"
     echo "port=$db_port"
     echo "protocol=tcp"
     echo "default-character-set=utf8mb4"
   } >"$client_options")
}

find_program() {
  local name
  for name in "$@"; do command -v "$name" 2>/dev/null && return; done
  die "none of $* is installed (scripts/install-deps.sh installs mariadb-client)"
}
db_client() { "$(find_program mariadb mysql)" --defaults-extra-file="$client_options" "$@"; }
db_dump() { "$(find_program mariadb-dump mysqldump)" --defaults-extra-file="$client_options" "$@"; }

# Tables in the named database (nothing when it does not exist).
table_count() {
  db_client --batch --skip-column-names -e \
    "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '$1'"
}

# Makes the database unless it is there; refuses one that holds any table.
empty_database() {
  local tables
  tables="$(table_count "$db_name")" || die "cannot reach the database server at $db_host:$db_port"
  [ "$tables" = 0 ] || die "the database $db_name holds $tables tables; name an empty or new one"
  db_client -e "CREATE DATABASE IF NOT EXISTS \`$db_name\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci" ||
    die "cannot create the database $db_name (create it as the administrator and give the site's account its rights)"
}
