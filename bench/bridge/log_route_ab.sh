#!/usr/bin/env bash
# Two node executables side by side on the log route: both run (each in its own directory, both
# against build/devbackend on 127.0.0.1:4000, rate limiter off) and wrk loads one, then the other,
# alternating, so that a machine whose load drifts treats both alike. Prints requests/s, p99,
# the replies by status and the node's CPU time per call (user + system, all its threads) of
# every run.
#
#   bench/bridge/log_route_ab.sh [-s] [-r delta] A_ZEVE B_ZEVE [ROUNDS] [SECONDS]
#                                                                  (default 4 rounds of 5 s)
#
# -r delta: the delta route (delta.lua, one join per call) instead of the log route.
# -s: after each run, wait until the loaded node is idle (under 5 % of a core over a second) and
# print the CPU it spent meanwhile per call. Without it, the flushes and compactions one node
# leaves behind (and, for a node that answers before writing, the writes themselves) run during
# the other node's run and are counted for neither.
#
# Binds port 4000: run it in a private network namespace (unshare -n) when others may use it.
set -euo pipefail
cd "$(dirname "$0")/../.."
settle=0
route=logs
script=logs.lua
while getopts "shr:" opt; do
  case "$opt" in
    s) settle=1 ;;
    r) [ "$OPTARG" = delta ] || { sed -n '2,17p' "$0"; exit 2; }
       route=players/delta script=delta.lua ;;
    *) sed -n '2,17p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 2 ] || { sed -n '2,17p' "$0"; exit 2; }
a_exe="$(realpath "$1")"
b_exe="$(realpath "$2")"
rounds="${3:-4}"
seconds="${4:-5}"

# shellcheck source=bench/lib/processes.sh
. bench/lib/processes.sh
open_workdir

start_devbackend "$work" ab-code
declare -A url side_pid
for side in a b; do
  exe="$a_exe"
  [ "$side" = b ] && exe="$b_exe"
  port="$(free_port)"
  start_bench_node "$work/$side" "$exe" "$port" "ab-$side" ab-code
  side_pid[$side]="$node_pid"
  url[$side]="http://127.0.0.1:$port/v1/bridge/$route"
  warm_up_keys "http://127.0.0.1:$port" > /dev/null
done
for round in $(seq 1 "$rounds"); do
  for side in a b; do
    node="${side_pid[$side]}"
    before="$(cpu_us "$node")"
    out="$(BRIDGE_KEY=bench-key BRIDGE_SERVERS=4 wrk -t2 -c64 -d"${seconds}s" --latency \
      -s "bench/bridge/$script" "${url[$side]}")"
    used="$(( $(cpu_us "$node") - before ))"
    calls="$(awk '/requests in/ {print $1}' <<<"$out")"
    after=""
    if [ "$settle" = 1 ]; then
      before="$(cpu_us "$node")"
      settle_pid "$node"
      after=" (+$(( ($(cpu_us "$node") - before) / calls )) after the run)"
    fi
    printf '%s round %s: %s requests/s, p99 %s, %s, CPU %s us/call%s\n' "$side" "$round" \
      "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")" \
      "$(grep '^status' <<<"$out" | paste -sd, -)" "$(( used / calls ))" "$after"
  done
done
