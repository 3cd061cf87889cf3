#!/usr/bin/env bash
# The operator's tools against a loaded node: fills one game server with ROWS log entries through
# the log route (wrk, bench/bridge/logs.lua), then runs the log route twice for SECONDS each (the
# second time with `zeve -backup` started a few seconds in) and prints wrk's p99 and slowest call
# of both runs (a stall of the log writer while the checkpoint is made would show in the slowest
# call), the checkpoint's time as the node reports it and the whole backup's; finally `zeve -export-logs` of that server from the running node to
# /dev/null, with its rows/s and peak memory (GNU time's maximum resident set).
#
#   bench/ops/backup_export.sh [ROWS] [SECONDS]      (default 1000000 rows, 20 s)
#
# Binds port 4000 (the development backend) and 9180 (the metrics listener): run it in a private
# network namespace (unshare -n) when others may use them.
set -euo pipefail
cd "$(dirname "$0")/../.."
rows="${1:-1000000}"
seconds="${2:-20}"
exe="$(realpath build/zeve)"

# shellcheck source=bench/lib/processes.sh
. bench/lib/processes.sh
open_workdir

start_devbackend "$work" ops-code
port="$(free_port)"
start_bench_node "$work/node" "$exe" "$port" ops-bench ops-code
url="http://127.0.0.1:$port/v1/bridge/logs"
curl -s -o /dev/null -H 'X-API-Key: bench-key' -d '{"serverId":"bench-1"}' "$url"
token="$(node_token "$work/node")"
count() {
  curl -s -H "X-Zeve-Token: $token" "http://127.0.0.1:$port/v1/stats?server_id=bench-1" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["total_logs"])'
}

load() {  # load SECONDS: wrk on the log route, one server; prints wrk's report
  BRIDGE_KEY=bench-key BRIDGE_SERVERS=1 wrk -t2 -c32 -d"$1s" --latency -s bench/bridge/logs.lua "$url"
}

while [ "$(count)" -lt "$rows" ]; do load 10 > /dev/null; done
echo "server bench-1 holds $(count) logs"

p99() { awk '$1 == "99%" {p = $2} $1 == "Latency" && NF == 5 {m = $4} END {print p ", slowest " m}'; }
echo "log route alone:        p99 $(load "$seconds" | p99)"
load "$seconds" > "$work/during.txt" &
wrk_pid=$!
sleep 5
start="$(date +%s%N)"
(cd "$work/node" && "$exe" -backup "$work/backup") > "$work/backup.log" 2>&1
took=$(( ($(date +%s%N) - start) / 1000000 ))
wait "$wrk_pid"
echo "log route with backup:  p99 $(p99 < "$work/during.txt"); backup took $took ms," \
  "$(grep -o 'checkpoint written in [0-9]* ms' "$work/backup.log" | head -1)" \
  "($(grep -o '[0-9]* MiB' "$work/backup.log" | head -1), $(du -sh --apparent-size "$work/backup" | cut -f1) apparent)"

start="$(date +%s%N)"
(cd "$work/node" && /usr/bin/time -f '%M' -o "$work/time.txt" "$exe" -export-logs -server bench-1 \
  > /dev/null 2> "$work/export.log")
took=$(( ($(date +%s%N) - start) / 1000000 ))
exported="$(grep -o '[0-9]* logs' "$work/export.log" | cut -d' ' -f1)"
echo "export: $exported rows in $took ms, $(( exported * 1000 / (took > 0 ? took : 1) )) rows/s," \
  "peak RSS $(( $(tail -1 "$work/time.txt") / 1024 )) MiB"
