#!/usr/bin/env bash
# Load scenario for the bridge routes of the node (build/zeve against build/devbackend on
# 127.0.0.1:4000, the default build's backend), with wrk from a second process and nginx answering
# a fixed JSON body in the same run, over keep-alive connections on loopback. The rate limiter is
# off (ZEVE_BRIDGE_RATE_LIMIT=0) and the API key is validated once before measuring. When the
# node's run mode does not serve the bridge routes, build/bench/bridge_bench_server (NewHandler's
# router over a store directory, stopped the same way) stands in for it.
#
#   bench/bridge/bridge_load.sh [-d SECONDS] [-c CONNS] [-t WRK_THREADS] [-a SECONDS] [-b BUILD_DIR] [-p]
#                               [-S on|off]
#
#   -d  duration of each wrk run (default 10)        -c  connections (default 64)
#   -t  wrk threads (default 2)                       -a  duration of each accounting run (default 5)
#   -p  pin: the node and nginx (one worker) to CPU 0; wrk, bridge-sim and the development backend
#       to the other CPUs, so each server gets one core and the load never competes with it
#   -S  measure bridge_bench_server instead of the node, with its forwards to the backend on or
#       off (off: each forward's request is built, then dropped at a full gate), to see what the
#       forwards cost the routes
#   PERF_DIR=DIR in the environment records a CPU profile (perf record -g) of each wrk run there.
#
# 1. wrk with bench/bridge/logs.lua (varied 0.5-1 KB log entries) against nginx, against
#    POST /v1/bridge/logs and (the same bodies: HTTP, decoding and the key check without the
#    store) against /v1/bridge/logs/categories; wrk with delta.lua (one join per call) against
#    /v1/bridge/players/delta. "CPU µs" is the server's CPU time (every thread; for nginx its
#    workers) per request.
# 2. Accounting: bridge-sim (which waits for every reply it started) sends log lines as fast as 64
#    calls in flight allow; the node is stopped with SIGINT (a) right after the load and (b) in the
#    middle of it; after a restart, the stored log count must equal the 200 replies exactly.
set -euo pipefail
cd "$(dirname "$0")/../.."

duration=10
connections=64
wrk_threads=2
acct_duration=5
build_dir="build"
pin=0
threads_set=0
forwards=""
while getopts "d:c:t:a:b:pS:h" opt; do
  case "$opt" in
    d) duration="$OPTARG" ;;
    c) connections="$OPTARG" ;;
    t) wrk_threads="$OPTARG"; threads_set=1 ;;
    a) acct_duration="$OPTARG" ;;
    b) build_dir="$OPTARG" ;;
    p) pin=1 ;;
    S) forwards="$OPTARG" ;;
    *) sed -n '2,28p' "$0"; exit 2 ;;
  esac
done
case "$forwards" in
  ""|on|off) ;;
  *) echo "-S takes on or off" >&2; exit 2 ;;
esac
# shellcheck source=bench/lib/cpu_pinning.sh
. bench/lib/cpu_pinning.sh  # the working directory is the source tree (see above)
# shellcheck source=bench/lib/nginx_conf.sh
. bench/lib/nginx_conf.sh
# shellcheck source=bench/lib/processes.sh
. bench/lib/processes.sh
cpu_pinning "$pin"
if [ -n "$load_threads" ] && [ "$threads_set" -eq 0 ]; then wrk_threads="$load_threads"; fi
require_built zeve devbackend bridge-sim
[ -z "$forwards" ] || require_built bench/bridge_bench_server
require_tools wrk nginx curl python3
build_dir="$(cd "$build_dir" && pwd)"
scripts_dir="$(pwd)/bench/bridge"
open_workdir

# The development backend: registration, and the bench key accepted for every server id.
key="bench-key"
registration_code="bench-registration-code"
start_devbackend "$work" "$registration_code"

# nginx: the baseline (a fixed JSON body for every request) and, on a second port, a light
# stand-in for the central backend used by the bench server: it confirms every key for the
# server id asked about and answers forwarded calls with {"ok":true}.
nginx_port="$(free_port)"
backend_port="$(free_port)"
nginx_conf "$work" on "  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      default_type application/json;
      return 200 '{\"ok\":true,\"serverId\":\"bench-1\"}\\n';
    }
  }
  server {
    listen 127.0.0.1:$backend_port;
    location = /v1/bridge/ingest-url {
      default_type application/json;
      return 200 '{\"ok\":true,\"serverId\":\"\$arg_serverId\"}';
    }
    location / {
      default_type application/json;
      return 200 '{\"ok\":true}';
    }
  }"
$server_cpus nginx -p "$work" -c "$work/nginx.conf" -e "$work/nginx-error.log"
nginx_url="http://127.0.0.1:$nginx_port/v1/bridge/logs"
wait_until_up "$nginx_url"
pids+=("$(cat "$work/nginx.pid")")  # a daemon: stopped at exit by its pid file's pid

# The node in its own directory; started again after each stop with the same identity and store.
node_port="$(free_port)"
node_url="http://127.0.0.1:$node_port"
write_node_config "$work/node" "$node_port" bench-node "$registration_code"
mode=node  # or "server": the bench stand-in
[ -z "$forwards" ] || mode=server
start_server() {  # the node, or the bench stand-in, as the mode says
  if [ "$mode" = node ]; then
    # shellcheck disable=SC2086
    start_node "$work/node" "$build_dir/zeve" "$node_port" $server_cpus
  else
    ZEVE_BRIDGE_RATE_LIMIT=0 $server_cpus "$build_dir/bench/bridge_bench_server" --store "$work/node/data/zeve.db" \
      --port "$node_port" --backend "http://127.0.0.1:$backend_port" --forwards "${forwards:-on}" \
      >> "$work/node/node.log" 2>&1 &
    node_pid=$!
    pids+=("$node_pid")
    wait_until_up "$node_url/health"
  fi
}
start_server
status="$(warm_up_keys "$node_url")"
if [ "$status" = 404 ]; then
  [ -x "$build_dir/bench/bridge_bench_server" ] ||
    { echo "the node does not serve the bridge routes; build bridge_bench_server" >&2; exit 1; }
  echo "(the node's run mode does not serve the bridge routes yet: measuring bench/bridge_bench_server," \
    "with nginx standing in for the backend)"
  stop_node
  rm -rf "$work/node/data"
  mode=server
  start_server
  status="$(warm_up_keys "$node_url")"
fi
[ "$status" = 200 ] || { echo "warm-up call answered $status; node log:" >&2; cat "$work/node/node.log" >&2; exit 1; }
if [ "$mode" = node ]; then
  token="$(node_token "$work/node")"
else
  token="bench-token"
fi

# Stored logs of the given server ids, through the edge API.
stored_logs() {
  local total=0 n
  for id in "$@"; do
    n="$(curl -s -H "X-Zeve-Token: $token" "$node_url/v1/stats?server_id=$id" |
      python3 -c 'import json,sys; print(json.load(sys.stdin)["total_logs"])')"
    total=$((total + n))
  done
  echo "$total"
}

to_ms() {
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n = n; else if (v ~ /m$/) n *= 60000; else if (v ~ /s$/) n *= 1000
    printf "%.3f", n }'
}

# Runs wrk with a script while counting the CPU time of the processes given after the script;
# sets rps, p50, p99, requests, ok (200 replies), ok_rps, cpu (µs per request), other (other
# replies).
measure() {
  local out before after
  local perf_pid=""
  before="$(cpu_us "${@:3}")"
  if [ -n "${PERF_DIR:-}" ]; then  # a CPU profile of the measured processes during the run
    mkdir -p "$PERF_DIR"
    perf record -q -e cpu-clock -g -p "$(echo "${@:3}" | tr ' ' ',')" \
      -o "$PERF_DIR/$(basename "$1")-$2.data" -- sleep "$duration" >/dev/null 2>&1 &
    perf_pid=$!
  fi
  out="$(BRIDGE_KEY="$key" BRIDGE_SERVERS=4 $load_cpus wrk -t"$wrk_threads" -c"$connections" -d"${duration}s" \
    --latency -s "$scripts_dir/$2" "$1")"
  after="$(cpu_us "${@:3}")"
  if [ -n "$perf_pid" ]; then wait "$perf_pid" || true; fi
  echo "$out" >> "$work/wrk.log"
  requests="$(awk '/requests in/ {print $1}' <<<"$out")"
  cpu="$(awk -v c="$((after - before))" -v n="$requests" \
    'BEGIN { printf "%.1f", (n > 0 ? c / n : 0) }')"
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p50="$(to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")"
  p99="$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")"
  ok="$(awk '/^status 200:/ {print $3}' <<<"$out")"
  other="$(awk '/^status / && $2 != "200:" {printf "%s%s %s", sep, $2, $3; sep=", "} /Socket errors:/ {printf "%ssocket errors: %s", sep, substr($0, index($0, ":") + 2); sep=", "}' <<<"$out")"
  ok="${ok:-0}"
  ok_rps="$(awk -v n="$ok" -v d="$duration" 'BEGIN { printf "%.0f", n / d }')"
}


printf '%-34s %12s %10s %9s %9s %7s %8s %s\n' "target" "requests/s" "200s/s" "p50 ms" "p99 ms" "ratio" "CPU µs" "other replies"
nginx_workers="$(pgrep -P "$(cat "$work/nginx.pid")" | tr '\n' ' ')"
# shellcheck disable=SC2086
measure "$nginx_url" logs.lua $nginx_workers
nginx_rps="$rps"
printf '%-34s %12.0f %10s %9.3f %9.3f %7s %8s %s\n' "nginx (fixed JSON, same bodies)" "$rps" "$ok_rps" "$p50" "$p99" "1.00" "$cpu" "${other:-none}"

before="$(stored_logs bench-1 bench-2 bench-3 bench-4)"
measure "$node_url/v1/bridge/logs" logs.lua "$node_pid"
ratio="$(awk -v a="$rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
printf '%-34s %12.0f %10s %9.3f %9.3f %7s %8s %s\n' "POST /v1/bridge/logs" "$rps" "$ok_rps" "$p50" "$p99" "$ratio" "$cpu" "${other:-none}"
logs_ok="$ok"
logs_requests="$requests"
tail_before="$(cpu_us "$node_pid")"
settle_pid "$node_pid"
tail_after="$(cpu_us "$node_pid")"
printf '%-34s %s\n' "  after the run, until idle" \
  "$(awk -v c="$((tail_after - tail_before))" -v n="$logs_requests" 'BEGIN { printf "%.1f", (n > 0 ? c / n : 0) }') CPU µs more per log call (flushes and compactions left over)"

measure "$node_url/v1/bridge/logs/categories" logs.lua "$node_pid"
ratio="$(awk -v a="$rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
printf '%-34s %12.0f %10s %9.3f %9.3f %7s %8s %s\n' "  same bodies to .../categories" "$rps" "$ok_rps" "$p50" "$p99" "$ratio" "$cpu" "${other:-none}"

settle_pid "$node_pid"
measure "$node_url/v1/bridge/players/delta" delta.lua "$node_pid"
printf '%-34s %12.0f %10s %9.3f %9.3f %7s %8s %s\n' "POST /v1/bridge/players/delta" "$rps" "$ok_rps" "$p50" "$p99" "-" "$cpu" "${other:-none}"
pinning=""
if [ "$pin" -eq 1 ]; then pinning="; node and nginx (1 worker) on CPU 0, the load on the others"; fi
echo "wrk -t$wrk_threads -c$connections -d${duration}s --latency; $(nproc) cores; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')$pinning"

sleep 1  # the log writer flushes at least every 200 ms
after="$(stored_logs bench-1 bench-2 bench-3 bench-4)"
echo "wrk log run: $logs_ok replies 200 counted by wrk, $((after - before)) stored" \
  "(wrk stops counting at its deadline; up to $connections calls still in flight are stored but not counted)"

# Accounting runs: bridge-sim counts every reply; the node is stopped gracefully, then restarted
# to read its store.
sim_ok() {  # the 200 count of the log line of bridge-sim's summary
  awk '/^  log: / { if (match($0, /200 x [0-9]+/)) print substr($0, RSTART + 6, RLENGTH - 6); else print 0 }' "$1"
}
sim_servers=""
for s in 1 2 3 4 5 6 7 8; do sim_servers="$sim_servers acct-X-$s"; done
run_sim() {  # prefix, duration
  $load_cpus "$build_dir/bridge-sim" -url "$node_url" -api-key "$key" -servers 8 -server-prefix "acct-$1-" \
    -duration "$2" -heartbeat-every 0 -delta-rate 0 -log-rate 1000000 -concurrency "$connections" \
    -report-every 0 -timeout 15s > "$work/sim-$1.log" 2>&1 || true
}
check() {  # prefix, label
  local ok stored
  ok="$(sim_ok "$work/sim-$1.log")"
  stored="$(stored_logs ${sim_servers//X/$1})"
  local verdict="exact"
  if [ "$stored" -lt "$ok" ]; then
    verdict="LOST $((ok - stored)) acknowledged entries"
  elif [ "$stored" -gt "$ok" ]; then
    verdict="nothing acknowledged lost; $((stored - ok)) stored whose reply never reached the client"
  fi
  echo "$2: $ok replies 200, $stored stored -> $verdict"
  grep -E '^(sent|answered|errors|latency)' "$work/sim-$1.log" | sed 's/^/    /'
}

run_sim a "${acct_duration}s"
stop_node
start_server
check a "stop right after the load"

run_sim b "$((acct_duration * 2))s" &
sim_pid=$!
sleep "$acct_duration"
stop_node
wait "$sim_pid"
start_server
check b "stop in the middle of the load"
