#!/usr/bin/env bash
# The README's way from a clone to a page through TLS, on this machine as root: Debian's
# MariaDB service with the database and account of step 2, the settings of step 3, a site of
# one's own (step 4), the server as its own user without systemd, nginx with the shipped site
# file and a self-signed certificate (step 6), then the page over HTTPS and scripts/doctor.sh.
# The build is the one under test, copied into the clone (building again would take the
# machine for many minutes); every other step runs as the README writes it. What the test
# starts it stops, and what it adds to the machine it takes away again, leaving Debian's
# MariaDB and nginx as they were.
#   fresh-machine.sh <repo> <built program>        exits 77 (skipped) where it cannot run
set -uo pipefail
repo="$1" program="$2"
skip() { echo "fresh-machine: skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root, as the README's steps do"
for path in /opt/quorvel /etc/quorvel /var/lib/quorvel /etc/nginx/sites-available/quorvel; do
  [ ! -e "$path" ] || skip "$path is there already: this machine runs a site"
done
id quorvel >/dev/null 2>&1 && skip "the user quorvel is there already"
busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for port in 80 443 8077; do busy "$port" && skip "port $port is taken"; done
[ -x /etc/init.d/mariadb ] && command -v nginx >/dev/null || skip "Debian's mariadb-server and nginx are not installed"
for tool in git service setpriv useradd openssl curl; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done

work="$(umask 077; mktemp -d "${TMPDIR:-/tmp}/quorvel-fresh.XXXXXX")"
failures=0 server_pid="" started_mariadb="" made_db="" started_nginx="" made_cache="" removed_default=""
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what="$1"; shift; "$@" || fail "$what"; }
step() { echo "---- $*"; }
password="$(head -c 18 /dev/urandom | base64 | tr '+/' 'Qz')"
editor_password="$(head -c 18 /dev/urandom | base64 | tr '+/' 'Qz')"

cleanup() {
  [ -z "$server_pid" ] || { kill -TERM "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }
  [ -z "$started_nginx" ] || nginx -s quit 2>/dev/null
  rm -f /etc/nginx/sites-enabled/quorvel /etc/nginx/sites-available/quorvel
  [ -z "$removed_default" ] || ln -s /etc/nginx/sites-available/default /etc/nginx/sites-enabled/default
  [ -z "$made_cache" ] || rm -rf /var/cache/nginx
  if [ -n "$made_db" ]; then
    mariadb -e "DROP DATABASE IF EXISTS lentra; DROP USER IF EXISTS quorvel@localhost; DROP USER IF EXISTS quorvel@'127.0.0.1'"
  fi
  [ -z "$started_mariadb" ] || service mariadb stop >/dev/null 2>&1
  userdel quorvel 2>/dev/null
  rm -rf /opt/quorvel /etc/quorvel /var/lib/quorvel /etc/ssl/quorvel "$work"
}
trap cleanup EXIT

step "1. the program: a clone, with the build under test"
git clone -q "$repo" /opt/quorvel || { fail "git clone"; exit 1; }
# Scripts and files as they stand in the tree under test, uncommitted changes too.
cp -a "$repo/scripts/." /opt/quorvel/scripts/ && cp -a "$repo/deploy/." /opt/quorvel/deploy/
mkdir -p /opt/quorvel/build
build="$(dirname "$program")"
cp -a "$program" "$build/files" "$build/images" "$build/client" /opt/quorvel/build/
cd /opt/quorvel

step "2. the database: Debian's MariaDB service"
if ! mariadb -e "SELECT 1" >/dev/null 2>&1; then
  service mariadb start >"$work/mariadb.log" 2>&1 || { cat "$work/mariadb.log"; fail "service mariadb start"; exit 1; }
  started_mariadb=1
fi
[ "$(mariadb -N -B -e "SELECT (SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = 'lentra')
                       + (SELECT COUNT(*) FROM mysql.user WHERE user = 'quorvel')")" = 0 ] ||
  skip "Debian's MariaDB holds a database lentra or an account quorvel already"
made_db=1
mariadb <<SQL || { fail "the database and account of step 2"; exit 1; }
CREATE DATABASE lentra CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER quorvel@localhost IDENTIFIED BY '$password';
CREATE USER quorvel@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL ON lentra.* TO quorvel@localhost;
GRANT ALL ON lentra.* TO quorvel@'127.0.0.1';
SQL

step "3. the service's user and settings"
useradd --system --home-dir /var/lib/quorvel --shell /usr/sbin/nologin quorvel || fail "useradd"
install -d -m 0755 /etc/quorvel
install -m 0640 -g quorvel deploy/quorvel.env /etc/quorvel/quorvel.env
sed -i -e "s|^QUORVEL_DB_PASSWORD=.*|QUORVEL_DB_PASSWORD=$password|" \
  -e "s|^QUORVEL_EDITOR_PASSWORD=.*|QUORVEL_EDITOR_PASSWORD=$editor_password|" /etc/quorvel/quorvel.env

step "4. a site of one's own"
check "new-site.sh makes the site" \
  scripts/new-site.sh --env /etc/quorvel/quorvel.env --author "Ada Lovelace" "The Harbour Post" https://news.example.org/

step "5. the server as its own user, without systemd"
# systemd's StateDirectory would make the data folder and hand it to the user.
install -d -o quorvel -g quorvel -m 0750 /var/lib/quorvel
chown -R quorvel:quorvel /var/lib/quorvel
mapfile -t settings < <(grep -E '^QUORVEL_[A-Z0-9_]+=' /etc/quorvel/quorvel.env)
(cd /var/lib/quorvel && exec setpriv --reuid=quorvel --regid=quorvel --init-groups \
  env "${settings[@]}" QUORVEL_OPEN_BROWSER=0 /opt/quorvel/build/quorvel) >"$work/server.log" 2>&1 &
server_pid=$!
until curl -s -o /dev/null http://127.0.0.1:8077/healthz; do
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log"; fail "the server did not start"; exit 1; }
  sleep 0.2
done
check "/healthz says ok" test "$(curl -s http://127.0.0.1:8077/healthz)" = ok

step "6. TLS and nginx"
install -d -m 0755 /etc/ssl/quorvel
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=news.example.org" -addext "subjectAltName=DNS:news.example.org" \
  -keyout /etc/ssl/quorvel/privkey.pem -out /etc/ssl/quorvel/fullchain.pem >/dev/null 2>&1 || fail "openssl req"
install -m 0644 deploy/nginx.conf /etc/nginx/sites-available/quorvel
ln -s /etc/nginx/sites-available/quorvel /etc/nginx/sites-enabled/quorvel
if [ -L /etc/nginx/sites-enabled/default ]; then rm -f /etc/nginx/sites-enabled/default; removed_default=1; fi
[ -d /var/cache/nginx ] || made_cache=1
install -d -m 0755 /var/cache/nginx
check "nginx -t passes" nginx -t
nginx && started_nginx=1 || fail "nginx did not start"

step "the page through TLS, and the doctor"
tls=(--cacert /etc/ssl/quorvel/fullchain.pem --resolve news.example.org:443:127.0.0.1 --resolve news.example.org:80:127.0.0.1)
check "the front page answers through TLS with the site's name" \
  bash -c 'curl -sf "$@" https://news.example.org/ | grep -qF "The Harbour Post"' _ "${tls[@]}"
check "plain HTTP is sent to HTTPS" \
  test "$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "${tls[@]}" http://news.example.org/)" = "301 https://news.example.org/"
check "the site's logo comes through nginx's cache" \
  test "$(curl -s -o /dev/null -w '%{http_code}' "${tls[@]}" https://news.example.org/images/sitelogo80.png)" = 200
check "nginx keeps /metrics from visitors" \
  test "$(curl -s -o /dev/null -w '%{http_code}' "${tls[@]}" https://news.example.org/metrics)" = 404
scripts/doctor.sh --env /etc/quorvel/quorvel.env >"$work/doctor.out" 2>&1 || fail "scripts/doctor.sh finds a fault"
cat "$work/doctor.out"

if [ "$failures" = 0 ]; then echo "fresh-machine: all checks pass"; exit 0; fi
echo "fresh-machine: $failures checks failed"; cat "$work/server.log"; exit 1
