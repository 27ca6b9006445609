#!/usr/bin/env bash
# The service unit and the nginx site as shipped pass the tools' own checks:
# `systemd-analyze verify` on deploy/quorvel.service (pointed at the built program) and
# `nginx -t` on deploy/nginx.conf inside a throw-away main configuration, with a self-signed
# certificate and every path nginx writes in a temporary folder, so it runs unprivileged.
#   deploy-files.sh <repo> <built program>
set -euo pipefail
repo="$1" program="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-deploy.XXXXXX")"
trap 'rm -rf "$work"' EXIT
status=0

# ---- the unit ----
sed "s|^ExecStart=/opt/quorvel/build/quorvel|ExecStart=$program|" "$repo/deploy/quorvel.service" >"$work/quorvel.service"
grep -q "^ExecStart=$program\$" "$work/quorvel.service" || { echo "FAIL: the unit's ExecStart is not where the README puts the program"; exit 1; }
if ! SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$work/quorvel.service" >"$work/verify.log" 2>&1 ||
   grep -v -e 'Failed to open /etc/quorvel/quorvel.env' -e '^$' "$work/verify.log" | grep -q .; then
  echo "FAIL: systemd-analyze verify deploy/quorvel.service"; cat "$work/verify.log"; status=1
fi
# What the unit must keep: its own user, data folder, restarts, file limit and sandbox.
for line in 'User=quorvel' 'StateDirectory=quorvel' 'Restart=on-failure' 'LimitNOFILE=65536' \
            'ProtectSystem=strict' 'NoNewPrivileges=yes' 'EnvironmentFile=/etc/quorvel/quorvel.env'; do
  grep -qx "$line" "$repo/deploy/quorvel.service" || { echo "FAIL: the unit lacks $line"; status=1; }
done
# Every setting in the environment file is one the server or its scripts read.
while IFS='=' read -r name _; do
  [[ "$name" =~ ^QUORVEL_ ]] || continue
  grep -rqs -- "\"$name\"" "$repo/server" "$repo/data" "$repo/settings" "$repo/web" "$repo/imaging" "$repo/session" ||
    { echo "FAIL: deploy/quorvel.env sets $name, which nothing reads"; status=1; }
done <"$repo/deploy/quorvel.env"

# ---- the nginx site ----
. "$(dirname "$0")/local-nginx.sh"
local_nginx "$repo" "$work/nginx" || { echo "FAIL: openssl could not make a certificate"; exit 1; }
if grep -q -e '/etc/ssl/quorvel' -e '/var/cache/nginx' "$work/nginx/site.conf"; then
  echo "FAIL: the site file names paths the test does not know of"; status=1
fi
if ! nginx -t -p "$work/nginx" -c "$work/nginx/nginx.conf" >"$work/nginx.log" 2>&1; then
  echo "FAIL: nginx -t on deploy/nginx.conf"; cat "$work/nginx.log"; status=1
fi
# The body limit is the upload limit, and the forwarding headers are set, not passed on.
limit_mb="$(sed -n 's/^QUORVEL_UPLOAD_LIMIT_MB=//p' "$repo/deploy/quorvel.env")"
grep -q "client_max_body_size ${limit_mb}m;" "$repo/deploy/nginx.conf" ||
  { echo "FAIL: client_max_body_size is not QUORVEL_UPLOAD_LIMIT_MB (${limit_mb})"; status=1; }
for header in 'X-Forwarded-For $remote_addr' 'X-Real-IP $remote_addr' 'Forwarded ""'; do
  grep -qF "proxy_set_header $header;" "$repo/deploy/nginx.conf" || { echo "FAIL: nginx does not set $header"; status=1; }
done
[ "$status" = 0 ] && echo "deploy files: systemd-analyze verify and nginx -t pass"
exit $status
