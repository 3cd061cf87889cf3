#!/usr/bin/env bash
# Load scenario for the edge API: wrk from a second process against the node's router (the
# bench server build/bench/edge_api_server, a seeded store) and, in the same run, against nginx
# answering a fixed JSON body, over keep-alive connections on loopback.
#
#   bench/http/edge_api.sh [-d SECONDS] [-c CONNS] [-t WRK_THREADS] [-n SERVER_THREADS] [-b BUILD_DIR]
#
# Targets: nginx, GET /health, GET /v1/players?server_id=bench-srv&limit=50 (with the edge token).
# Prints requests/s, p99 latency, the ratio to nginx and any non-2xx or socket errors.
set -euo pipefail

duration=10
connections=64
wrk_threads=2
server_threads=0
build_dir="build"
while getopts "d:c:t:n:b:h" opt; do
  case "$opt" in
    d) duration="$OPTARG" ;;
    c) connections="$OPTARG" ;;
    t) wrk_threads="$OPTARG" ;;
    n) server_threads="$OPTARG" ;;
    b) build_dir="$OPTARG" ;;
    *) sed -n '2,9p' "$0"; exit 2 ;;
  esac
done
server_bin="$build_dir/bench/edge_api_server"
[ -x "$server_bin" ] || { echo "build it first: cmake --build $build_dir --target edge_api_server" >&2; exit 1; }
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/bootstrap installs it)" >&2; exit 1; }
done

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -f "$work/nginx.pid" ]; then kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_until_up() {
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null --max-time 1 "$1"; then return 0; fi
    sleep 0.1
  done
  echo "nothing answers at $1" >&2
  return 1
}

# nginx: the health reply's bytes on every path, all its files in the temp dir.
nginx_port="$(free_port)"
user_line=""
if [ "$(id -u)" -eq 0 ]; then user_line="user $(id -un) $(id -gn);"; fi
cat >"$work/nginx.conf" <<CONF
$user_line
worker_processes auto;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/client_body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      default_type application/json;
      return 200 '{"instanceId":"bench-instance","status":"healthy","version":"1.0.0"}\n';
    }
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log"
nginx_url="http://127.0.0.1:$nginx_port/health"
wait_until_up "$nginx_url"

node_port="$(free_port)"
"$server_bin" --port "$node_port" --threads "$server_threads" >"$work/server.log" 2>&1 &
server_pid=$!
node="http://127.0.0.1:$node_port"
wait_until_up "$node/health"

to_ms() {
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n = n; else if (v ~ /m$/) n *= 60000; else if (v ~ /s$/) n *= 1000
    printf "%.3f", n }'
}

# measure URL [HEADER]: prints "requests_per_second p99_ms errors".
measure() {
  local out rps p99 errors
  local args=(-t"$wrk_threads" -c"$connections" -d"${duration}s" --latency)
  if [ $# -ge 2 ]; then args+=(-H "$2"); fi
  out="$(wrk "${args[@]}" "$1")"
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  errors="$(awk '/Non-2xx or 3xx responses:/ {print "non-2xx=" $NF} /Socket errors:/ {print "socket:" $0}' <<<"$out" | paste -sd, -)"
  echo "${rps:-0} $(to_ms "${p99:-0ms}") ${errors:-none}"
}

players_url="$node/v1/players?server_id=bench-srv&limit=50"
curl -sf -H "X-Zeve-Token: bench-token" "$players_url" | grep -q '"playerId"' ||
  { echo "players page is empty or refused" >&2; exit 1; }

read -r nginx_rps nginx_p99 nginx_errors <<<"$(measure "$nginx_url")"
printf '%-34s %12s %10s %8s %s\n' "target" "requests/s" "p99 ms" "ratio" "errors"
printf '%-34s %12.0f %10.3f %8s %s\n' "nginx (fixed JSON)" "$nginx_rps" "$nginx_p99" "1.00" "$nginx_errors"
report() {
  local name="$1" rps p99 errors ratio
  shift
  read -r rps p99 errors <<<"$(measure "$@")"
  ratio="$(awk -v a="$rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
  printf '%-34s %12.0f %10.3f %8s %s\n' "$name" "$rps" "$p99" "$ratio" "$errors"
}
report "GET /health" "$node/health"
report "GET /v1/players (page of 50)" "$players_url" "X-Zeve-Token: bench-token"
echo "wrk -t$wrk_threads -c$connections -d${duration}s --latency; server threads ${server_threads} (0 = one per core); $(nproc) cores"
