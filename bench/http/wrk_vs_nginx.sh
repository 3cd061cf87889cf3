#!/usr/bin/env bash
# Load scenario: wrk against the given URL(s) and against nginx answering a fixed JSON body on
# the same machine in the same run, so the figures come with their ceiling.
#
#   bench/http/wrk_vs_nginx.sh [options] URL...
#     -d SECONDS   duration of each wrk run (default 5)
#     -c CONNS     open connections (default 64)
#     -t THREADS   wrk threads (default 2; with -p one per CPU left to wrk)
#     -s CMD       start this server command first (run in the background, stopped at the end)
#     -w URL       with -s: wait until this URL answers before measuring (default: the first URL)
#     -H HEADER    send this header ("Name: value") with every request, nginx's included; repeatable
#     -p           pin: nginx (one worker) and the server to CPU 0, wrk to the other CPUs, so the
#                  servers get one core each and the load generator never competes with them
#
# Example, once the node runs: bench/http/wrk_vs_nginx.sh http://127.0.0.1:8080/health
# Prints one line per target: requests/s, p99 latency and the ratio to nginx.
set -euo pipefail

duration=5
connections=64
threads=2
server_cmd=""
wait_url=""
headers=()
pin=0
threads_set=0
while getopts "d:c:t:s:w:H:ph" opt; do
  case "$opt" in
    d) duration="$OPTARG" ;;
    c) connections="$OPTARG" ;;
    t) threads="$OPTARG"; threads_set=1 ;;
    s) server_cmd="$OPTARG" ;;
    w) wait_url="$OPTARG" ;;
    H) headers+=(-H "$OPTARG") ;;
    p) pin=1 ;;
    *) sed -n '2,16p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -eq 0 ]; then
  sed -n '2,16p' "$0"
  exit 2
fi
lib="$(dirname "$0")/../lib"
# shellcheck source=bench/lib/cpu_pinning.sh
. "$lib/cpu_pinning.sh"
# shellcheck source=bench/lib/nginx_conf.sh
. "$lib/nginx_conf.sh"
# shellcheck source=bench/lib/processes.sh
. "$lib/processes.sh"
cpu_pinning "$pin"
if [ -n "$load_threads" ] && [ "$threads_set" -eq 0 ]; then threads="$load_threads"; fi
require_tools wrk nginx curl python3

# nginx (daemon off) and the server run as children of this script, stopped with SIGTERM at exit.
open_workdir
stop_signal=TERM

# nginx: fixed JSON body on every path, all its files in the temp dir, as the current user.
nginx_port="$(free_port)"
nginx_conf "$work" off "  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      default_type application/json;
      return 200 '{\"instanceId\":\"\",\"status\":\"healthy\",\"version\":\"1.0.0\"}\\n';
    }
  }"
$server_cpus nginx -p "$work" -c "$work/nginx.conf" -e "$work/nginx-error.log" &
pids+=("$!")
nginx_url="http://127.0.0.1:$nginx_port/health"
wait_until_up "$nginx_url" "$!"

if [ -n "$server_cmd" ]; then
  $server_cpus bash -c "exec $server_cmd" >"$work/server.log" 2>&1 &
  pids+=("$!")
  wait_until_up "${wait_url:-$1}" "$!"
fi

# Milliseconds from wrk's latency notation (123.00us, 1.23ms, 1.02s).
to_ms() {
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n = n; else if (v ~ /m$/) n *= 60000; else if (v ~ /s$/) n *= 1000
    printf "%.3f", n }'
}

# Runs wrk; prints "requests_per_second p99_ms errors".
measure() {
  local out rps p99 errors
  out="$($load_cpus wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "${headers[@]}" "$1")"
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  errors="$(awk '/Non-2xx or 3xx responses:/ {print $NF} /Socket errors:/ {print "socket-errors"}' <<<"$out" | paste -sd, -)"
  echo "${rps:-0} $(to_ms "${p99:-0ms}") ${errors:-none}"
}

read -r nginx_rps nginx_p99 nginx_errors <<<"$(measure "$nginx_url")"
printf '%-48s %12s %10s %8s %s\n' "target" "requests/s" "p99 ms" "ratio" "errors"
printf '%-48s %12.0f %10.3f %8s %s\n' "nginx (fixed JSON)" "$nginx_rps" "$nginx_p99" "1.00" "$nginx_errors"
for url in "$@"; do
  read -r rps p99 errors <<<"$(measure "$url")"
  ratio="$(awk -v a="$rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
  printf '%-48s %12.0f %10.3f %8s %s\n' "$url" "$rps" "$p99" "$ratio" "$errors"
done
if [ "$pin" -eq 1 ]; then
  echo "wrk -t$threads -c$connections -d${duration}s --latency; $(nproc) cores; servers on CPU 0 (nginx: 1 worker), wrk on the others"
else
  echo "wrk -t$threads -c$connections -d${duration}s --latency; $(nproc) cores"
fi
