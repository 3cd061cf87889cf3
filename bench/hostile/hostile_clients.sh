#!/usr/bin/env bash
# Hostile-client scenario: the real node (build/zeve against build/devbackend on 127.0.0.1:4000,
# the default build's backend) attacked the ways an unauthenticated client on the network can,
# with the figure that shows each bound holds. Run it in a private network namespace:
#
#   unshare -n sh -c 'ip link set lo up; bench/hostile/hostile_clients.sh'
#   bench/hostile/hostile_clients.sh [-u UPLOADS] [-s UPLOAD_BYTES] [-i IDLE_CONNS] [-f NOFILE]
#                                    [-l LOGS] [-r REQUESTS] [-c CONCURRENCY] [-v DELAY_MS]
#                                    [-n IDS] [-k ID_BYTES] [-b BUILD_DIR]
#
# 1. Uploads: UPLOADS (default 4) parallel POSTs of UPLOAD_BYTES (default 1 GiB) to
#    /v1/logs/batch without X-Zeve-Token; the node's peak RSS against its idle RSS (10 ms
#    samples). Then 4 connections that announce 200 MiB with the token and send 3 bytes: what
#    the node's virtual and resident size grow by while they are held.
# 2. Descriptors: the node restarted under `prlimit --nofile=NOFILE:NOFILE` (default 1024, soft =
#    hard, so the start-up raise changes nothing); IDLE_CONNS (default 1100) connections kept
#    alive after one /health call each, then as many stuck in the middle of their header block;
#    how many stayed open, were shed or refused (503) half a second later; bridge log and delta
#    calls on a game server's kept-alive connection meanwhile, the logs stored, the node's log.
# 3. Store work: LOGS (default 300000) logs imported, then /v1/stats and /v1/cleanup (deleting
#    all of them) each while /health is called back to back on one kept-alive connection;
#    /health p50/p99/max.
# 4. Key validations: the development backend holds each validation reply DELAY_MS (default
#    200); REQUESTS (default 10000) log calls with random API keys, CONCURRENCY (default 128) at a
#    time, then the same with one random key for all; validation calls the backend received;
#    meanwhile a real key for a never-seen server id retries every 100 ms until it passes.
# 5. Log queue: oversized log entries against the queue's ceiling.
# 6. Per-server state: the node restarted with its rate limiter on and the backend answering at
#    once; IDS (default 100000) heartbeats from distinct server ids of ID_BYTES (default 1024)
#    bytes, 64 at a time, then 1,100 with ids of 64 KiB, while a server heard from a minute
#    earlier sends one a second: resident size against idle, /status.json's size, where the
#    steady server is listed.
# 7. Descriptors lowered under the running node: `prlimit --pid --nofile=256:256`, then 400
#    connections kept alive after one /health call each and 5 s of bridge log and delta calls on
#    a game server's kept-alive connection; the replies and the node's "Too many open files".
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=bench/lib/processes.sh
. bench/lib/processes.sh

uploads=4
upload_bytes=$((1 << 30))
idle_conns=1100
nofile=1024
logs=300000
requests=10000
concurrency=128
validate_delay=200
ids=100000
id_bytes=1024
build_dir="build"
while getopts "u:s:i:f:l:r:c:v:n:k:b:h" opt; do
  case "$opt" in
    u) uploads="$OPTARG" ;;
    s) upload_bytes="$OPTARG" ;;
    i) idle_conns="$OPTARG" ;;
    f) nofile="$OPTARG" ;;
    l) logs="$OPTARG" ;;
    r) requests="$OPTARG" ;;
    c) concurrency="$OPTARG" ;;
    v) validate_delay="$OPTARG" ;;
    n) ids="$OPTARG" ;;
    k) id_bytes="$OPTARG" ;;
    b) build_dir="$OPTARG" ;;
    *) sed -n '2,36p' "$0"; exit 2 ;;
  esac
done
require_built zeve devbackend
require_tools curl python3 prlimit
build_dir="$(cd "$build_dir" && pwd)"
client="python3 $(pwd)/bench/hostile/hostile_client.py"
open_workdir

key="bench-key"
registration_code="bench-registration-code"
start_devbackend "$work" "$registration_code" \
  -state-file "$work/backend-state.json" -validate-delay-ms "$validate_delay"

node_port="$(free_port)"
node_url="http://127.0.0.1:$node_port"
write_node_config "$work/node" "$node_port" hostile-node "$registration_code"
start_node "$work/node" "$build_dir/zeve" "$node_port"
token="$(node_token "$work/node")"
echo "node: $(awk '/open files/ {print $4 " soft / " $5 " hard descriptors"}' "/proc/$node_pid/limits")"

echo
echo "== 1. $uploads unauthenticated uploads of $((upload_bytes >> 20)) MiB to /v1/logs/batch"
$client uploads "$node_port" "$node_pid" "$uploads" "$upload_bytes" | sed 's/^/   /'
echo "   -- 4 connections announcing 200 MiB (token given), 3 bytes sent, held open:"
$client claimed "$node_port" "$node_pid" 4 $((200 << 20)) "$token" | sed 's/^/   /'

echo
echo "== 2. descriptors: node under prlimit --nofile=$nofile:$nofile, $idle_conns idle connections, bridge writes for 5 s"
stop_node
start_node "$work/node" "$build_dir/zeve" "$node_port" prlimit --nofile="$nofile:$nofile"
echo "   node: $(awk '/open files/ {print $4 " soft / " $5 " hard descriptors"}' "/proc/$node_pid/limits")"
lines_before="$(wc -l < "$work/node/node.log")"
for mode in keepalive slow; do
  if [ "$mode" = keepalive ]; then
    echo "   -- $idle_conns connections kept alive after one /health call each, then 5 s of bridge calls:"
  else
    echo "   -- $idle_conns connections stuck in their header block, then 3 s of bridge calls:"
  fi
  $client idle-flood "$node_port" "$idle_conns" "$([ "$mode" = keepalive ] && echo 5 || echo 3)" "$key" "$mode" |
    sed 's/^/   /'
done
sleep 1  # the log writer flushes at least every 200 ms
stored="$(curl -s -H "X-Zeve-Token: $token" "$node_url/v1/stats?server_id=fd-test")"
echo "   stored for fd-test: $stored"
echo "   node log lines meanwhile: $(tail -n +"$((lines_before + 1))" "$work/node/node.log" | wc -l)" \
  "(\"Too many open files\": $(grep -c 'Too many open files' "$work/node/node.log" || true))"
tail -n +"$((lines_before + 1))" "$work/node/node.log" | head -5 | sed 's/^/     /' || true
stop_node
start_node "$work/node" "$build_dir/zeve" "$node_port"

echo
echo "== 3. store work: $logs logs imported, /health while /v1/stats and /v1/cleanup run"
t0="$(date +%s.%N)"
$client seed-logs "$node_port" "$token" "$logs" 50000
echo "   imported in $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
echo "   -- during GET /v1/stats?server_id=cleanup-srv:"
$client health-during "$node_port" GET "/v1/stats?server_id=cleanup-srv" "" "$token" | sed 's/^/   /'
echo "   -- during POST /v1/cleanup (all $logs):"
$client health-during "$node_port" POST /v1/cleanup '{"cutoffDate":"2100-01-01T00:00:00Z"}' "$token" | sed 's/^/   /'

echo
echo "== 4. key validations: backend replies after ${validate_delay} ms; $requests log calls, $concurrency at a time"
for mode in random same; do
  calls_before="$(grep -c 'ingest-url' "$work/devbackend.log" || true)"
  out="$($client key-flood "$node_port" "$requests" "$concurrency" "$mode" "$key")"
  calls_after="$(grep -c 'ingest-url' "$work/devbackend.log" || true)"
  echo "   -- $mode key(s):"
  sed 's/^/   /' <<<"$out"
  echo "   validation calls received by the backend: $((calls_after - calls_before))" \
    "(the real key's included)"
done

echo
echo "== 5. log queue: 120 bridge log entries with a message of 2,000,000 \"<\", 16 at a time"
$client oversized-logs "$node_port" "$node_pid" "$key" 120 2000000 16 | sed 's/^/   /'

echo
echo "== 6. per-server state: $ids heartbeats from distinct server ids of $id_bytes bytes, rate limiter on"
stop_pid "$backend_pid"
start_devbackend "$work" "$registration_code" -state-file "$work/backend-state.json" -validate-delay-ms 0
stop_node
rate_limit=1  # the bridge's rate limiter: on for this section alone
start_node "$work/node" "$build_dir/zeve" "$node_port"
python3 - "$node_port" "$key" <<'PY'
import sys; sys.path.insert(0, "bench/hostile")
from hostile_client import bridge_call
print("   steady server's first heartbeat:", bridge_call(int(sys.argv[1]), "/v1/bridge/heartbeat",
      {"serverId": "gmod-steady", "playerCount": 12}, sys.argv[2]))
PY
sleep 61  # heard from again a minute later, the steady server counts as established
$client id-flood "$node_port" 9180 "$node_pid" "$key" "$ids" "$id_bytes" 64 | sed 's/^/   /'
echo "   -- 1100 more with ids of 64 KiB:"
$client id-flood "$node_port" 9180 "$node_pid" "$key" 1100 65536 16 | sed 's/^/   /'
rate_limit=0

echo
echo "== 7. descriptors: prlimit --nofile=256:256 on the running node, 400 idle connections, bridge writes for 5 s"
stop_node
start_node "$work/node" "$build_dir/zeve" "$node_port"
lines_before="$(wc -l < "$work/node/node.log")"
prlimit --pid "$node_pid" --nofile=256:256
echo "   node: $(awk '/open files/ {print $4 " soft / " $5 " hard descriptors"}' "/proc/$node_pid/limits")," \
  "$(ls "/proc/$node_pid/fd" | wc -l) open"
$client idle-flood "$node_port" 400 5 "$key" keepalive | sed 's/^/   /'
echo "   node log lines meanwhile: $(tail -n +"$((lines_before + 1))" "$work/node/node.log" | wc -l)" \
  "(\"Too many open files\": $(tail -n +"$((lines_before + 1))" "$work/node/node.log" | grep -c 'Too many open files' || true))"
tail -n +"$((lines_before + 1))" "$work/node/node.log" | head -5 | sed 's/^/     /' || true
