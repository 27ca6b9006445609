#!/usr/bin/env bash
# The real program with a data folder of its own: the shipped pictures are copied in without
# replacing one that is there, and nothing is written beside the program; GET /healthz says
# whether the database answers; GET /metrics counts what was asked and answers only the
# operator's machines.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
shipped="$(dirname "$program")/images"
db="$(demo_database)"

# ---- the data folder ----
mkdir -p "$work/data/images"
printf 'an editor picture' >"$work/data/images/demo1_480x270.jpg"
before="$(ls -la --time-style=+%s "$shipped")"
# A relative QUORVEL_DATA_DIR is taken from the folder the program was started in.
cd "$work"
start_server QUORVEL_DB_NAME="$db" QUORVEL_DATA_DIR=data QUORVEL_TRUSTED_PROXIES=127.0.0.1 QUORVEL_LOCAL_EDITING=1 \
  QUORVEL_METRICS_FROM=198.51.100.7
check "the data folder has temp/" test -d "$work/data/temp"
check "the server names the address to open" grep -qF "open http://127.0.0.1:$port/" "$work/server.log"
for picture in "$shipped"/*; do
  name="$(basename "$picture")"
  [ "$name" = demo1_480x270.jpg ] && continue
  # Pictures are what is shipped; a folder such as the library's small copies is made by use.
  [ -f "$picture" ] || continue
  check "the shipped $name is in the data folder" cmp -s "$picture" "$work/data/images/$name"
done
check "a picture in the data folder is not replaced" \
  test "$(cat "$work/data/images/demo1_480x270.jpg")" = 'an editor picture'
check "/images/ is served from the data folder" \
  test "$(curl -s "http://127.0.0.1:$port/images/demo1_480x270.jpg")" = 'an editor picture'

# ---- health ----
check "/healthz answers 200 while the database answers" test "$(status_of /healthz)" = 200
check "HEAD /healthz answers 200" test "$(status_of /healthz -I)" = 200

# ---- numbers: who may read them ----
while read -r expected header; do
  args=(); [ -n "$header" ] && args=(-H "$header")
  got="$(status_of /metrics "${args[@]}")"
  check "/metrics with '${header:-no forwarding}' gives $expected (got $got)" test "$got" = "$expected"
done <<'CASES'
200
404 X-Forwarded-For: 203.0.113.9
404 X-Real-IP: 203.0.113.9
404 Forwarded: for=203.0.113.9
200 X-Forwarded-For: 198.51.100.7
200 X-Forwarded-For: 127.0.0.1
CASES

# ---- numbers: what they count ----
curl -s -o /dev/null "http://127.0.0.1:$port/"
curl -s -o /dev/null "http://127.0.0.1:$port/story/999999"
curl -s -o /dev/null "http://127.0.0.1:$port/images/logo80.png"
# An editor's session (on this machine, as the trusted proxy on loopback says) uploads a
# picture and cuts its front image: both land in the data folder.
session="$(curl -s -H "X-Forwarded-For: 127.0.0.1" -X POST -d '{"width":1400,"height":900}' "http://127.0.0.1:$port/api/start" |
  sed -n 's/.*"session":"\([0-9a-f]*\)".*/\1/p')"
seq=0
event() {
  seq=$((seq + 1))
  curl -s -o /dev/null -X POST "http://127.0.0.1:$port/api/event" \
    -d "{\"session\":\"$session\",\"seq\":$seq,\"event\":{\"id\":\"$1\",\"name\":\"$2\"${3:+,\"params\":$3}}}"
}
for control in MainForm.panLeft EditForm.SpeedButton1 NewStoryForm.SpeedButton3; do event "$control" click; done
seq=$((seq + 1))
curl -s -o /dev/null -X POST --data-binary @"$shipped/demo2_480x270.jpg" \
  "http://127.0.0.1:$port/api/upload?session=$session&seq=$seq&control=CropForm.imgUpload&name=service-upload.jpg"
event CropForm.cropFrame ajax '{"event":"cropData","values":["x=0","y=0","w=480","h=270","a=1"]}'
check "the upload is stored in the data folder" cmp -s "$shipped/demo2_480x270.jpg" "$work/data/images/service-upload.jpg"
check "its front image is cut into the data folder" test -s "$work/data/images/service-upload_480x270.jpg"
exec 3<>"/dev/tcp/127.0.0.1/$port"; printf 'NOT A REQUEST\r\n\r\n' >&3; cat <&3 >/dev/null; exec 3<&-
metrics="$(curl -s "http://127.0.0.1:$port/metrics")"
printf '%s\n' "$metrics" >"$work/metrics.txt"
value() { awk -v m="$1" '$1 == m { print $2 }' "$work/metrics.txt"; }
while read -r metric least; do
  got="$(value "$metric")"
  check "$metric is at least $least (got ${got:-nothing})" awk -v g="${got:-x}" -v l="$least" 'BEGIN { exit !(g != "x" && g + 0 >= l) }'
done <<'CASES'
quorvel_http_requests_total{kind="page",status="200"} 1
quorvel_http_requests_total{kind="page",status="404"} 1
quorvel_http_requests_total{kind="static",status="200"} 2
quorvel_http_requests_total{kind="start",status="200"} 1
quorvel_http_requests_total{kind="event",status="200"} 4
quorvel_http_requests_total{kind="upload",status="200"} 1
quorvel_front_images_cut_total 1
quorvel_http_requests_total{kind="monitor",status="404"} 3
quorvel_http_requests_total{kind="refused",status="400"} 1
quorvel_http_errors_total{kind="page"} 1
quorvel_http_request_duration_seconds_count{kind="page"} 2
quorvel_http_request_duration_seconds_bucket{kind="start",le="+Inf"} 1
quorvel_sessions_live 1
quorvel_db_pool_in_use 0
CASES
check "the page histogram's buckets never fall" awk '
  /^quorvel_http_request_duration_seconds_bucket\{kind="page"/ { if ($2 < last) bad = 1; last = $2 } END { exit bad }' "$work/metrics.txt"
# The text format: every sample belongs to a family with HELP and TYPE, and is a number.
check "/metrics is in the Prometheus text format" awk '
  /^# HELP / { help[$3] = 1; next }  /^# TYPE / { type[$3] = 1; next }
  { name = $1; sub(/\{.*/, "", name); sub(/_(bucket|sum|count)$/, "", name)
    if (!(name in help) || !(name in type) || NF != 2 || $2 !~ /^[0-9.eE+-]+$/) { print "bad line: " $0; bad = 1 } }
  END { exit bad }' "$work/metrics.txt"
check "nothing was written beside the program" test "$before" = "$(ls -la --time-style=+%s "$shipped")"
stop_server

# ---- the default limits let a shared address in ----
# Some hundreds of readers behind one address (an office, a carrier's NAT), each opening the
# site, as the trusted proxy in front names them: none is turned away.
start_server QUORVEL_DB_NAME="$db" QUORVEL_DATA_DIR="$work/data" QUORVEL_TRUSTED_PROXIES=127.0.0.1
refused=0
for _ in $(seq 300); do
  got="$(curl -s -o /dev/null -w '%{http_code}' -H "X-Forwarded-For: 203.0.113.50" -X POST \
    -d '{"width":1400,"height":900}' "http://127.0.0.1:$port/api/start")"
  [ "$got" = 200 ] || refused=$((refused + 1))
done
check "300 readers behind one address all start (refused: $refused)" test "$refused" = 0
stop_server

# ---- health without the database ----
closed="$(free_port)"
log_start="$(wc -l <"$work/server.log")"
start_server QUORVEL_DB_NAME="$db" QUORVEL_DATA_DIR="$work/data" QUORVEL_DB_PORT="$closed"
check "/healthz answers 503 when the database does not answer" test "$(status_of /healthz)" = 503
check "/metrics still answers without the database" test "$(status_of /metrics)" = 200
# Every reader's page fails alike while the database is down: one line, not one per request.
for story in $(seq 20); do status_of "/story/$story" >/dev/null; done
check "twenty failing reader pages (and the start's checks) write one log line" \
  test "$(tail -n +$((log_start + 1)) "$work/server.log" | grep -c 'reader page')" = 1
stop_server
finish
