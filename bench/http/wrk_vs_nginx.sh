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
# shellcheck source=bench/http/cpu_pinning.sh
. "$(dirname "$0")/cpu_pinning.sh"
# shellcheck source=bench/http/nginx_conf.sh
. "$(dirname "$0")/nginx_conf.sh"
cpu_pinning "$pin"
if [ -n "$load_threads" ] && [ "$threads_set" -eq 0 ]; then threads="$load_threads"; fi
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/bootstrap installs it)" >&2; exit 1; }
done

work="$(mktemp -d)"
server_pid=""
nginx_pid=""
# Both run as children of this script (nginx with daemon off), so they are stopped and reaped here.
stop_child() {
  if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi
}
cleanup() {
  stop_child "$nginx_pid"
  stop_child "$server_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# A port nobody listens on: bind port 0 and take what the OS picked.
free_port() {
  if command -v python3 >/dev/null; then
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
  else
    shuf -i 20000-60000 -n 1
  fi
}

wait_until_up() {
  local url="$1"
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null --max-time 1 "${headers[@]}" "$url"; then return 0; fi
    sleep 0.1
  done
  echo "nothing answers at $url" >&2
  return 1
}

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
nginx_pid=$!
nginx_url="http://127.0.0.1:$nginx_port/health"
wait_until_up "$nginx_url"

if [ -n "$server_cmd" ]; then
  $server_cpus bash -c "exec $server_cmd" >"$work/server.log" 2>&1 &
  server_pid=$!
  wait_until_up "${wait_url:-$1}"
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
