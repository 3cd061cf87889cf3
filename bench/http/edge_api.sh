#!/usr/bin/env bash
# Edge API load scenario: GET /health and GET /v1/players (a page of 50, with the edge token)
# against the node's router, beside nginx, through wrk_vs_nginx.sh. The node side is the bench
# server (build/bench/edge_api_server: a seeded store and BuildRouter's router) until the node's
# own run mode serves the API.
#
#   bench/http/edge_api.sh [wrk_vs_nginx.sh options such as -d 10 -c 64]
#
# BUILD_DIR (default "build") names the build tree; SERVER_THREADS (default 0: one per CPU the server may use)
# the server's I/O threads.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
server="${BUILD_DIR:-build}/bench/edge_api_server"
[ -x "$server" ] || { echo "build it first: cmake --build ${BUILD_DIR:-build} --target edge_api_server" >&2; exit 1; }
# shellcheck source=bench/lib/processes.sh
. "$here/../lib/processes.sh"
port="$(free_port)"
node="http://127.0.0.1:$port"

exec "$here/wrk_vs_nginx.sh" -c 64 "$@" \
  -H "X-Zeve-Token: bench-token" \
  -s "$server --port $port --threads ${SERVER_THREADS:-0}" -w "$node/health" \
  "$node/health" "$node/v1/players?server_id=bench-srv&limit=50"
