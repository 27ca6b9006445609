#!/usr/bin/env bash
# Checks a configured site and prints each finding with what to do about it: the database
# and its account, the migrations, the data folder, the proxy and host settings, TLS in front
# of an https base address, and the way editors sign in.
#
#   scripts/doctor.sh [--env /etc/quorvel/quorvel.env] [--tls HOST:PORT] [--user NAME]
#
# --tls names where the TLS front answers (default 127.0.0.1:443: nginx on this machine, as
# deploy/nginx.conf has it); --user the user the server runs as (default: quorvel when the
# doctor runs as root and that user exists, else the doctor's own). Exits 1 when a check
# fails; warnings alone exit 0.
set -uo pipefail
. "$(dirname "$0")/site-settings.sh"
repo="$(cd "$(dirname "$0")/.." && pwd)"

usage() { die "usage: doctor.sh [--env FILE] [--tls HOST:PORT] [--user NAME]"; }
tls_front="127.0.0.1:443" service_user="" rest=()
while [ $# -gt 0 ]; do
  case "$1" in
    --tls) [ $# -ge 2 ] || usage; tls_front="$2"; shift 2 ;;
    --user) [ $# -ge 2 ] || usage; service_user="$2"; shift 2 ;;
    *) rest+=("$1"); shift ;;
  esac
done
take_arguments 0 0 "${rest[@]}"
write_client_options

failures=0
ok() { printf 'ok    %-13s %s\n' "$1" "$2"; }
warn() { printf 'WARN  %-13s %s\n      fix: %s\n' "$1" "$2" "$3"; }
bad() { printf 'FAIL  %-13s %s\n      fix: %s\n' "$1" "$2" "$3"; failures=$((failures + 1)); }
query() { db_client --batch --skip-column-names --database="$db_name" -e "$1" 2>/dev/null; }
setting() { local name="QUORVEL_$1"; printf '%s' "${!name:-}"; }
db_user="$(setting DB_USER)"; db_user="${db_user:-quorvel}"

# ---- the database and its account ----
db_up=""
if error="$(db_client --batch --database="$db_name" -e 'SELECT 1' 2>&1 >/dev/null)"; then
  db_up=1
  ok database "$db_user signs in to $db_name at $db_host:$db_port"
else
  bad database "$db_user cannot use $db_name at $db_host:$db_port: ${error#ERROR }" \
    "start the database server, or set QUORVEL_DB_HOST/PORT/USER/PASSWORD/NAME to an account with every right on $db_name (README, Deploying step 2)"
fi

# ---- the migrations ----
if [ -n "$db_up" ]; then
  applied="$(query 'SELECT name FROM schema_migrations')"
  if [ $? -ne 0 ]; then
    bad migrations "$db_name has no schema_migrations table: it holds no site" \
      "load a site: scripts/new-site.sh, or the demo (README, Deploying step 4)"
  else
    missing=()
    for file in "$repo"/db/migrations/*.sql; do
      migration="$(basename "$file" .sql)"
      grep -qxF "$migration" <<<"$applied" || missing+=("$migration")
    done
    if [ ${#missing[@]} = 0 ]; then
      ok migrations "every migration of this version is applied"
    else
      bad migrations "not applied yet: ${missing[*]}" \
        "start (or restart) this version of the server: it applies them at start; the account needs ALTER and CREATE on $db_name"
    fi
  fi
fi

# ---- the data folder ----
upload_mb="$(setting UPLOAD_LIMIT_MB)"; upload_mb="${upload_mb:-256}"
if [ -z "$service_user" ]; then
  service_user="$(id -un)"
  if [ "$(id -u)" = 0 ] && id quorvel >/dev/null 2>&1; then service_user=quorvel; fi
fi
id "$service_user" >/dev/null 2>&1 || die "no user $service_user"
as_service() {
  if [ "$service_user" = "$(id -un)" ]; then "$@"
  else setpriv --reuid="$service_user" --regid="$(id -g "$service_user")" --init-groups "$@"; fi
}
if [ -z "$data_dir" ]; then
  bad data-folder "QUORVEL_DATA_DIR is not set: the site's pictures would live beside the program" \
    "set QUORVEL_DATA_DIR=/var/lib/quorvel (deploy/quorvel.env)"
elif [ ! -d "$data_dir" ]; then
  bad data-folder "$data_dir does not exist" \
    "make it for the server's user (systemd's StateDirectory does: start the service), or restore a backup into it"
else
  unwritable=()
  for folder in "$data_dir" "$data_dir/images" "$data_dir/temp"; do
    [ -d "$folder" ] || continue
    as_service test -w "$folder" -a -x "$folder" || unwritable+=("$folder")
  done
  free_mb="$(df -Pm "$data_dir" | awk 'NR == 2 { print $4 }')"
  who="$service_user"
  if [ ${#unwritable[@]} -gt 0 ]; then
    bad data-folder "$who cannot write in ${unwritable[*]}" "chown -R $who: $data_dir"
  elif [ "${free_mb:-0}" -lt $((upload_mb * 2)) ]; then
    bad data-folder "$data_dir has ${free_mb:-0} MiB free, less than two uploads of QUORVEL_UPLOAD_LIMIT_MB ($upload_mb MiB)" \
      "free room on its file system, or lower QUORVEL_UPLOAD_LIMIT_MB (and nginx's client_max_body_size)"
  else
    ok data-folder "$data_dir is writable by $who, with $free_mb MiB free"
  fi
fi

# ---- proxies and hosts ----
base_url=""
[ -z "$db_up" ] || base_url="$(query 'SELECT baseurl FROM setup ORDER BY setup_id LIMIT 1')"
base_host=""
if [[ "$base_url" =~ ^[a-z]+://(\[[^]/]*\]|[^]/:[]+) ]]; then base_host="${BASH_REMATCH[1]}"; fi
proxies="$(setting TRUSTED_PROXIES)" hosts="$(setting ALLOWED_HOSTS)" address="$(setting HTTP_ADDRESS)"
host_list=" $(tr ',' ' ' <<<"$hosts" | tr -s ' ') "
loopback() { [[ "$1" =~ ^(127\.[0-9.]+|::1|localhost)$ ]]; }
findings=0
if [ -n "$proxies" ] && ! loopback "$address"; then
  only_local=1
  for proxy in $(tr ',' ' ' <<<"$proxies"); do loopback "${proxy%/*}" || only_local=""; done
  if [ -n "$only_local" ]; then
    bad proxies "the proxy is on this machine ($proxies) but the server listens on ${address:-every address}: visitors can go round it" \
      "set QUORVEL_HTTP_ADDRESS=127.0.0.1"
    findings=1
  fi
fi
if [ -n "$proxies" ] && [ "$(setting LOCAL_EDITING)" = 1 ]; then
  bad proxies "QUORVEL_LOCAL_EDITING=1 behind a proxy: every visitor comes from the proxy and could edit" \
    "set QUORVEL_LOCAL_EDITING=0 and QUORVEL_EDITOR_PASSWORD"
  findings=1
fi
if [ -n "$proxies" ] && { [ -z "$hosts" ] || [[ "$host_list" == *" * "* ]]; }; then
  bad hosts "behind a proxy any Host is answered (QUORVEL_ALLOWED_HOSTS is ${hosts:-unset})" \
    "set QUORVEL_ALLOWED_HOSTS to the site's public name(s) and localhost, 127.0.0.1"
  findings=1
elif [ -n "$hosts" ] && [[ "$host_list" != *" * "* ]] && [ -n "$base_host" ] && [[ "$host_list" != *" $base_host "* ]]; then
  bad hosts "the base address's host $base_host is not in QUORVEL_ALLOWED_HOSTS ($hosts): its visitors get 421" \
    "add $base_host to QUORVEL_ALLOWED_HOSTS, or correct the base URL on the CMS Setup tab"
  findings=1
fi
[ "$findings" = 1 ] || ok proxies "trusted proxies (${proxies:-none}), allowed hosts (${hosts:-the names of this machine}) and the listening address (${address:-all}) fit together"

# ---- TLS in front ----
if [[ "$base_url" == https://* ]]; then
  certificate="$(openssl s_client -connect "$tls_front" -servername "$base_host" </dev/null 2>/dev/null |
    openssl x509 2>/dev/null)"
  if [ -z "$certificate" ]; then
    bad tls "the base address is $base_url, but nothing answers TLS at $tls_front" \
      "set up nginx with a certificate for $base_host (README, Deploying step 6), or name the TLS front with --tls HOST:PORT"
  elif ! openssl x509 -noout -checkhost "$base_host" <<<"$certificate" | grep -q ' does match'; then
    bad tls "the certificate at $tls_front is not for $base_host" "point ssl_certificate at a certificate for $base_host"
  elif ! openssl x509 -noout -checkend 0 <<<"$certificate" >/dev/null; then
    bad tls "the certificate at $tls_front for $base_host has expired" "renew it (certbot renew) and reload nginx"
  else
    ok tls "$tls_front answers TLS with a certificate for $base_host"
  fi
elif [[ "$base_url" == http://* ]] && ! loopback "$base_host"; then
  warn tls "the base address $base_url is plain HTTP: editors' passwords would cross the network readable" \
    "put nginx with TLS in front (README, Deploying step 6) and make the base URL https:// on the CMS Setup tab"
elif [ -n "$base_url" ]; then
  ok tls "the base address $base_url is this machine's own"
fi

# ---- editors' way in ----
password="$(setting EDITOR_PASSWORD)"
accounts=0
if [ -n "$db_up" ]; then
  # Accounts that may sign in: enabled, with a password (one without, like the demo's
  # administrator, signs in only through ./run's local editing).
  if [ -n "$(query "SELECT 1 FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = 'account'")" ]; then
    accounts="$(query "SELECT COUNT(*) FROM account WHERE disabled = 0 AND passhash <> ''")"
    accounts="${accounts:-0}"
  fi
fi
case "$password" in
  change-this-editor-password | kzwp)
    bad editing "QUORVEL_EDITOR_PASSWORD is still the example's" "set a long random one: openssl rand -base64 24" ;;
  "")
    if [ "$accounts" -gt 0 ]; then ok editing "editors sign in with their accounts ($accounts)"
    else bad editing "no QUORVEL_EDITOR_PASSWORD and no accounts: nobody can edit" \
      "set QUORVEL_EDITOR_PASSWORD to a long random password (openssl rand -base64 24)"; fi ;;
  *)
    if [ "${#password}" -lt 16 ]; then
      warn editing "QUORVEL_EDITOR_PASSWORD has ${#password} characters: easy to guess" "use 16 or more: openssl rand -base64 24"
    else ok editing "editors sign in with QUORVEL_EDITOR_PASSWORD"; fi ;;
esac
case "$(setting DB_PASSWORD)" in
  "" | kzwp | change-this-database-password)
    warn db-password "the database account's password is the built-in or the example's" \
      "ALTER USER $db_user IDENTIFIED BY a long random password, and set it as QUORVEL_DB_PASSWORD" ;;
esac

if [ "$failures" -gt 0 ]; then echo "doctor.sh: $failures checks failed"; exit 1; fi
echo "doctor.sh: every check passes"
