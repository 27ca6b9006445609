#!/usr/bin/env bash
# Makes NAME an administrator who can sign in with the password typed here, adding the account
# when there is none: for the first administrator of a site, and for one who can no longer sign
# in. The password goes to the server program on its standard input, never on a command line.
#
#   scripts/account.sh [--env /etc/quorvel/quorvel.env] NAME ["Display name"]
set -euo pipefail
. "$(dirname "$0")/site-settings.sh"
repo="$(cd "$(dirname "$0")/.." && pwd)"

usage() { die 'usage: account.sh [--env FILE] NAME ["Display name"]'; }
take_arguments 1 2 "$@"
program="${QUORVEL_PROGRAM:-$repo/build/quorvel}"
[ -x "$program" ] || die "$program is not built (scripts/build.sh --target quorvel startfolder)"

# QUORVEL_ACCOUNT_PASSWORD gives the password to scripts that run this one unattended.
password="${QUORVEL_ACCOUNT_PASSWORD:-}"
if [ -z "$password" ]; then
  [ -t 0 ] || die "type the password at a terminal (or set QUORVEL_ACCOUNT_PASSWORD)"
  read -rs -p "Password for ${args[0]} (at least 10 characters): " password; echo
  read -rs -p "The same again: " again; echo
  [ "$password" = "$again" ] || die "the two passwords differ"
fi
printf '%s\n' "$password" | QUORVEL_OPEN_BROWSER=0 "$program" --add-admin "${args[@]}"
