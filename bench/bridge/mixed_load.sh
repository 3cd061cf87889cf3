#!/usr/bin/env bash
# Logs and player deltas together against the real node: build/bridge-sim drives four game
# servers (by default 6,000 log lines and 1,000 deltas a second each, 64 calls in flight) for 20 s
# against build/zeve (or the executable given), registered with build/devbackend on 127.0.0.1:4000,
# rate limiter off, and prints bridge-sim's summary: every reply by route and status.
#
#   bench/bridge/mixed_load.sh [ZEVE] [-- bridge-sim options, e.g. -duration 60s]
#
# Binds port 4000: run it in a private network namespace (unshare -n) when others may use it.
set -euo pipefail
cd "$(dirname "$0")/../.."
exe=build/zeve
if [ $# -ge 1 ] && [ "$1" != "--" ]; then exe="$1"; shift; fi
[ "${1:-}" = "--" ] && shift
exe="$(realpath "$exe")"

# shellcheck source=bench/lib/processes.sh
. bench/lib/processes.sh
open_workdir

start_devbackend "$work" mix-code
port="$(free_port)"
start_bench_node "$work/node" "$exe" "$port" mix mix-code
build/bridge-sim -url "http://127.0.0.1:$port" -api-key bench-key -servers 4 -log-rate 6000 \
  -delta-rate 1000 -heartbeat-every 0 -concurrency 64 -duration 20s -report-every 0 "$@"
