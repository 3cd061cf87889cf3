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
exe="$(realpath "${1:-build/zeve}")"
[ $# -ge 1 ] && shift
[ "${1:-}" = "--" ] && shift

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=bench/http/processes.sh
. bench/http/processes.sh

printf 'bench-key *\n' > "$work/keys.txt"
build/devbackend -registration-code mix-code -keys-file "$work/keys.txt" > "$work/devbackend.log" 2>&1 &
pids+=($!)
wait_until_up http://127.0.0.1:4000/
port="$(free_port)"
write_node_config "$work/node" "$port" mix mix-code
(cd "$work/node" && ZEVE_BRIDGE_RATE_LIMIT=0 exec "$exe") > "$work/node/node.log" 2>&1 &
pids+=($!)
wait_until_up "http://127.0.0.1:$port/health" "$!"
build/bridge-sim -url "http://127.0.0.1:$port" -api-key bench-key -servers 4 -log-rate 6000 \
  -delta-rate 1000 -heartbeat-every 0 -concurrency 64 -duration 20s -report-every 0 "$@"
