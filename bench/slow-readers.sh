#!/usr/bin/env bash
# The server's memory while clients ask for a large picture and do not read it: READERS
# connections each ask for a SIZE_MB MiB file under /images/ and read only the first bytes of
# the answer, then hold it open. Prints the server's resident memory before, with them all
# waiting, and a few seconds later (build/quorvel, a private MariaDB, loopback).
#   bench/slow-readers.sh [readers=100] [size_mb=50]
set -euo pipefail
cd "$(dirname "$0")/.."
readers="${1:-100}" size_mb="${2:-50}"
[ -x build/quorvel ] || scripts/build.sh --target quorvel startfolder >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-slow-readers.XXXXXX")"
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || { kill -TERM "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
  scripts/db.sh stop "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

db_port="$(scripts/free-port.sh)" server_port="$(scripts/free-port.sh)"
scripts/db.sh start "$work/db" "$db_port" >/dev/null
mkdir -p "$work/data/images"
head -c "$((size_mb << 20))" /dev/urandom >"$work/data/images/big.jpg"
QUORVEL_DB_HOST=127.0.0.1 QUORVEL_DB_PORT="$db_port" QUORVEL_HTTP_ADDRESS=127.0.0.1 QUORVEL_HTTP_PORT="$server_port" \
QUORVEL_DATA_DIR="$work/data" QUORVEL_OPEN_BROWSER=0 QUORVEL_CONNECTIONS_PER_CLIENT=0 \
  build/quorvel >"$work/server.log" 2>&1 &
server_pid=$!
until curl -sf -o /dev/null "http://127.0.0.1:$server_port/healthz"; do
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done
curl -sf -o /dev/null "http://127.0.0.1:$server_port/images/big.jpg"  # once whole, as a visitor would

python3 - "$server_port" "$readers" "$server_pid" "$size_mb" <<'PY'
import socket, sys, time
port, readers, pid, size_mb = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
def rss_mib():
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
before = rss_mib()
held = []
for _ in range(readers):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /images/big.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    s.recv(64)  # the answer has begun: the server holds whatever it keeps of it
    held.append(s)
waiting = rss_mib()
time.sleep(3)
later = rss_mib()
print(f"| readers | file | server RSS before | with every reader waiting | 3 s later |")
print(f"|---|---|---|---|---|")
print(f"| {readers} | {size_mb} MiB | {before:.0f} MiB | {waiting:.0f} MiB | {later:.0f} MiB |")
PY
