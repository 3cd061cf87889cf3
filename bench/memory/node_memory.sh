#!/usr/bin/env bash
# The node's resident memory: idle after start, its peak under the bridge log load (wrk -t2 -c64,
# 0.5 to 1 KB entries from four game servers, rate limiter off) and at the end of it, and again a
# minute later. Each executable given is measured in turn against one build/devbackend.
#
#   bench/memory/node_memory.sh [-d LOAD_SECONDS] [-w WAIT_SECONDS] ZEVE...  (defaults 20 and 60)
#
# Binds port 4000: run it in a private network namespace (unshare -n) when others may use it.
set -euo pipefail
cd "$(dirname "$0")/../.."
load_seconds=20
wait_seconds=60
while getopts "d:w:h" opt; do
  case "$opt" in
    d) load_seconds="$OPTARG" ;;
    w) wait_seconds="$OPTARG" ;;
    *) sed -n '2,8p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { sed -n '2,8p' "$0"; exit 2; }

# shellcheck source=bench/lib/processes.sh
. bench/lib/processes.sh
open_workdir

start_devbackend "$work" mem-code

rss_mb() { awk '/^VmRSS:/ {printf "%d", $2 / 1024}' "/proc/$1/status"; }
i=0
for exe in "$@"; do
  i=$((i + 1))
  exe="$(realpath "$exe")"
  port="$(free_port)"
  start_bench_node "$work/node$i" "$exe" "$port" "mem-$i" mem-code
  node="$node_pid"
  url="http://127.0.0.1:$port/v1/bridge/logs"
  sleep 2
  idle="$(rss_mb "$node")"
  warm_up_keys "http://127.0.0.1:$port" > /dev/null
  BRIDGE_KEY=bench-key BRIDGE_SERVERS=4 wrk -t2 -c64 -d"${load_seconds}s" -s bench/bridge/logs.lua \
    "$url" > "$work/wrk$i.txt" &
  load=$!
  peak=0
  while kill -0 "$load" 2>/dev/null; do
    now="$(rss_mb "$node")"
    [ "$now" -gt "$peak" ] && peak="$now"
    sleep 0.2
  done
  at_end="$(rss_mb "$node")"
  sleep "$wait_seconds"
  printf '%s: idle %s MB, peak under load %s MB, at its end %s MB, %s s later %s MB (%s requests/s)\n' \
    "$exe" "$idle" "$peak" "$at_end" "$wait_seconds" "$(rss_mb "$node")" \
    "$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk$i.txt")"
  # What the store itself holds then, from the metrics listener (its default address).
  curl -s http://127.0.0.1:9180/metrics | awk '/^zeve_store_(memtable|table_readers|block_cache)_bytes / {
    printf "  %s %.1f MB\n", $1, $2 / 1048576 }'
  stop_node
done
