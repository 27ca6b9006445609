#!/usr/bin/env bash
# The database side of several servers, on the loopback address: a three-node MariaDB Galera
# cluster (rsync state transfer), one address in front of it (nginx's stream proxy: the first
# node, the others when it cannot be reached), and under it the two Quorvel servers behind
# nginx of scripts/cluster-test.sh. A story is saved, the node that takes the writes is
# stopped, and the story must still be on the front page of both servers' new visitors, their
# sessions must go on and a story saved afterwards must be stored. Not part of ./test (it takes
# a minute or so). Needs galera-4, rsync and libnginx-mod-stream (scripts/install-deps.sh --dev).
#
#   scripts/galera-test.sh     (as root: the database servers run as the mysql user)
#
# QUORVEL_GALERA_KEEP=1 keeps the temporary folder and its logs.
set -euo pipefail
cd "$(dirname "$0")/.."
provider=/usr/lib/galera/libgalera_smm.so
stream_module=/usr/lib/nginx/modules/ngx_stream_module.so
for need in "$provider" "$stream_module" /usr/bin/rsync; do
  [ -e "$need" ] || { echo "galera-test: $need is missing (scripts/install-deps.sh --dev)" >&2; exit 2; }
done
# rsync's daemon, started by the joining node for its state transfer, drops to the server's
# user and must write that node's data folder: the nodes run as mysql, not as root.
[ "$(id -u)" = 0 ] || { echo "galera-test: run as root (the nodes run as the mysql user)" >&2; exit 2; }
id mysql >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-galera.XXXXXX")"
chmod 755 "$work"
nodes=(1 2 3)
declare -A sql_port group_port ist_port sst_port
for n in "${nodes[@]}"; do
  sql_port[$n]="$(scripts/free-port.sh)"; group_port[$n]="$(scripts/free-port.sh)"
  ist_port[$n]="$(scripts/free-port.sh)"; sst_port[$n]="$(scripts/free-port.sh)"
done
db_port="$(scripts/free-port.sh)"

node_pid() { cat "$work/node$1/mysqld.pid" 2>/dev/null; }
stop_node() {
  local pid
  pid="$(node_pid "$1")" || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
}
cleanup() {
  local status=$?
  [ -f "$work/stream/nginx.pid" ] && nginx -p "$work/stream/" -c nginx.conf -s stop 2>/dev/null || true
  for n in 3 2 1; do stop_node "$n"; done
  if [ "${QUORVEL_GALERA_KEEP:-0}" = 1 ] || [ $status != 0 ]; then
    echo "galera-test: logs in $work" >&2
    [ "${QUORVEL_GALERA_KEEP:-0}" = 1 ] || tail -n 15 "$work"/node*/mysqld.log >&2 2>/dev/null || true
  else
    rm -rf "$work"
  fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cluster_address="gcomm://"
for n in "${nodes[@]}"; do cluster_address+="127.0.0.1:${group_port[$n]},"; done
cluster_address="${cluster_address%,}"

start_node() {  # <n> [--wsrep-new-cluster]
  local n="$1" dir="$work/node$1"
  shift
  mkdir -p "$dir" "$work/tmp$n"
  chown mysql: "$dir" "$work/tmp$n"
  runuser -u mysql -- /usr/sbin/mariadbd --no-defaults --datadir="$dir" --port="${sql_port[$n]}" \
    --bind-address=127.0.0.1 --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" \
    --tmpdir="$work/tmp$n" --log-error="$dir/mysqld.log" --max-connections=300 \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --binlog-format=ROW --default-storage-engine=InnoDB --innodb-autoinc-lock-mode=2 \
    --wsrep-on=ON --wsrep-provider="$provider" --wsrep-cluster-name=quorvel \
    --wsrep-cluster-address="$cluster_address" --wsrep-node-name="node$n" \
    --wsrep-node-address="127.0.0.1:${group_port[$n]}" \
    --wsrep-node-incoming-address="127.0.0.1:${sql_port[$n]}" \
    --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:${group_port[$n]};ist.recv_addr=127.0.0.1:${ist_port[$n]}" \
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:${sst_port[$n]}" "$@" \
    >"$work/node$n.out" 2>&1 &
  # Up when it answers and is synced with the others (a joiner first receives the data).
  for _ in $(seq 600); do
    [ "$(node_sql "$n" "show status like 'wsrep_local_state_comment'" 2>/dev/null | cut -f2)" = Synced ] && return 0
    sleep 0.2
  done
  echo "galera-test: node $n did not join" >&2
  return 1
}
# As root through the node's socket (root@localhost signs in by the system account).
node_sql() { mariadb --no-defaults --socket="$work/node$1/mysqld.sock" -uroot -N -B -e "$2"; }

echo "galera-test: three database nodes"
mariadb-install-db --no-defaults --datadir="$work/node1" --user=mysql --skip-test-db >"$work/install.log" 2>&1
chown -R mysql: "$work/node1"
start_node 1 --wsrep-new-cluster
node_sql 1 "CREATE DATABASE lentra CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
  CREATE USER quorvel@'127.0.0.1' IDENTIFIED BY 'kzwp'; GRANT ALL PRIVILEGES ON lentra.* TO quorvel@'127.0.0.1';
  CREATE USER quorvel@'localhost' IDENTIFIED BY 'kzwp'; GRANT ALL PRIVILEGES ON lentra.* TO quorvel@'localhost';"
cat db/schema.sql db/demo.sql | mariadb --no-defaults --socket="$work/node1/mysqld.sock" -uroot lentra
start_node 2
start_node 3
size="$(node_sql 3 "show status like 'wsrep_cluster_size'" | cut -f2)"
[ "$size" = 3 ] || { echo "galera-test: the cluster has $size nodes" >&2; exit 1; }
[ "$(node_sql 3 "select count(*) from lentra.story")" = "$(node_sql 1 "select count(*) from lentra.story")" ]
echo "galera-test: cluster of $size nodes, the demo site on each"

# One address for the site's servers: every connection goes to node 1 while it answers (one
# node takes the writes, so they never conflict), else to the next.
mkdir -p "$work/stream"
sed -e "s|@MODULE@|$stream_module|" -e "s|@WORK@|$work/stream|g" -e "s/@DB_PORT@/$db_port/" \
  -e "s/@NODE1@/${sql_port[1]}/" -e "s/@NODE2@/${sql_port[2]}/" -e "s/@NODE3@/${sql_port[3]}/" \
  deploy/galera-stream.conf >"$work/stream/nginx.conf"
nginx -p "$work/stream/" -c nginx.conf

QUORVEL_CLUSTER_DB_PORT="$db_port" QUORVEL_CLUSTER_DB_STOP="$(declare -f stop_node node_pid); work=$work; stop_node 1" \
  QUORVEL_CLUSTER_CLIENTS="${QUORVEL_CLUSTER_CLIENTS:-20}" QUORVEL_CLUSTER_EVENTS="${QUORVEL_CLUSTER_EVENTS:-10}" \
  scripts/cluster-test.sh --galera

size="$(node_sql 2 "show status like 'wsrep_cluster_size'" | cut -f2)"
for n in 2 3; do
  [ "$(node_sql "$n" "select count(*) from lentra.story where title like 'Galera story after the stop %'")" = 1 ] ||
    { echo "galera-test: node $n lacks the story saved after the stop" >&2; exit 1; }
done
echo "galera-test: passed ($size nodes left, each with every story)"
