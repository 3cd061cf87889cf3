#!/usr/bin/env bash
# Crash scenario: the real node (build/zeve against build/devbackend on 127.0.0.1:4000, the
# default build's backend) under bridge log and player-delta load from build/bridge-sim, stopped
# at a random moment, started again, and every log line it acknowledged (answered 200) looked for
# in what it stored, read back through the edge API with the token from the state file.
#
#   bench/crash/crash_check.sh [-n RUNS] [-s kill|term] [-b BUILD_DIR]
#
#   -n  runs (default 20)   -s  kill: SIGKILL (default); term: SIGTERM, a graceful stop
#
# Each run: bridge-sim with its own server ids (4 servers, each 2000 log lines and 50 deltas a
# second, at most 32 calls in flight) writes the tag of every acknowledged log line to a file;
# after 0.5 to 3 s the node is stopped; bridge-sim is stopped; the node is started again (the
# first start must succeed) and the stored log messages of the run's servers are compared with
# the acknowledged tags. Prints one line per run and a total; exits 1 when anything acknowledged
# is missing or a start failed. Binds port 4000: run it in a private network namespace
# (unshare -n) when others may be using the port.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=20
signal=kill
build_dir=build
while getopts "n:s:b:h" opt; do
  case "$opt" in
    n) runs="$OPTARG" ;;
    s) signal="$OPTARG" ;;
    b) build_dir="$OPTARG" ;;
    *) sed -n '2,18p' "$0"; exit 2 ;;
  esac
done
case "$signal" in kill) sig=KILL ;; term) sig=TERM ;; *) echo "-s kill or -s term" >&2; exit 2 ;; esac
# shellcheck source=bench/lib/processes.sh
. bench/lib/processes.sh
require_built zeve devbackend bridge-sim
require_tools curl python3
build_dir="$(cd "$build_dir" && pwd)"
open_workdir
stop_signal=TERM  # at exit; bridge-sim, a background job of this script, ignores SIGINT

key="bench-key"
registration_code="crash-registration-code"
start_devbackend "$work" "$registration_code"

node_port="$(free_port)"
node_url="http://127.0.0.1:$node_port"
write_node_config "$work/node" "$node_port" crash-node "$registration_code"
failed_starts=0
start_counted() {  # true once the node answers; a start that ends first is counted and retried once
  for attempt in 1 2; do
    if start_node "$work/node" "$build_dir/zeve" "$node_port"; then return 0; fi
    failed_starts=$((failed_starts + 1))
    echo "start $attempt failed; node log:" >&2
    tail -5 "$work/node/node.log" >&2
  done
  return 1
}
start_counted
token="$(node_token "$work/node")"

# Acknowledged tags missing from the store: prints "acknowledged missing extra".
compare() {  # acked file, server prefix
  python3 - "$1" "$2" "$node_url" "$token" <<'PY'
import json, sys, urllib.request
acked_file, prefix, url, token = sys.argv[1:5]
acked = set(line.strip() for line in open(acked_file) if line.strip())
stored = set()
for n in range(1, 5):
    server = f"{prefix}{n}"
    page = 1
    while True:
        req = urllib.request.Request(f"{url}/v1/logs?server_id={server}&take=200&page={page}",
                                     headers={"X-Zeve-Token": token})
        body = json.load(urllib.request.urlopen(req, timeout=30))
        for item in body["items"]:
            message = item.get("message", "")
            stored.add(server + " " + message.split(" ", 1)[0])
        if not body["hasMore"]:
            break
        page += 1
print(len(acked), len(acked - stored), len(stored - acked))
PY
}

total_acked=0
total_lost=0
printf '%-5s %-9s %10s %8s %22s %s\n' run "stop at" acknowledged lost "stored, not acked" "deltas answered 200"
for run in $(seq 1 "$runs"); do
  prefix="crash-$run-"
  "$build_dir/bridge-sim" -url "$node_url" -api-key "$key" -servers 4 -server-prefix "$prefix" \
    -duration 60s -heartbeat-every 0 -delta-rate 50 -log-rate 2000 -concurrency 32 \
    -report-every 0 -timeout 5s -acked-file "$work/acked-$run.txt" > "$work/sim-$run.log" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  delay_ms=$((500 + RANDOM % 2500))
  sleep "$(awk -v ms="$delay_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
  stop_pid "$node_pid" "$sig"
  node_pid=""
  stop_pid "$sim_pid" TERM  # (a background job of a script ignores SIGINT)
  start_counted || { echo "the node did not start again" >&2; exit 1; }
  read -r acked lost extra <<<"$(compare "$work/acked-$run.txt" "$prefix")"
  deltas="$(awk '/^  delta: / { if (match($0, /200 x [0-9]+/)) print substr($0, RSTART + 6, RLENGTH - 6); else print 0 }' "$work/sim-$run.log")"
  printf '%-5s %-9s %10s %8s %22s %s\n' "$run" "${delay_ms} ms" "$acked" "$lost" "$extra" "${deltas:-0}"
  total_acked=$((total_acked + acked))
  total_lost=$((total_lost + lost))
done
echo "SIG$sig x $runs: $total_acked log lines acknowledged, lost = $total_lost; failed first starts = $failed_starts"
[ "$total_lost" -eq 0 ] && [ "$failed_starts" -eq 0 ]
