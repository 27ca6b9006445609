#!/usr/bin/env bash
# Installs the Debian packages the project needs, only when one is missing.
set -euo pipefail
packages=(build-essential cmake pkg-config libboost-dev libmariadb-dev mariadb-server mariadb-client
  libvips-dev libvips-tools nlohmann-json3-dev libjs-jquery libmstch-dev zlib1g-dev libssl-dev libsodium-dev libcmark-dev googletest libgtest-dev
  chromium nodejs imagemagick time locales systemd openssl curl haproxy)
# Any nginx will do for the site file's test, the proxy recipes' test and the cluster test; nginx-light is the smallest.
[ -x /usr/sbin/nginx ] || packages+=(nginx-light)
# --dev: what the commands outside ./test need too (scripts/galera-test.sh, cluster-test.sh --bench).
if [ "${1:-}" = --dev ]; then packages+=(galera-4 rsync libnginx-mod-stream wrk); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
