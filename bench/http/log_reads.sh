#!/usr/bin/env bash
# The edge API's log reads over HTTP against a store of one server's logs: imports LOGS records
# (default 1,000,000) through POST /v1/logs/batch into the bench server's store, then times each
# read (the median of five), as a backend would call them. The import's bodies are made before
# its clock starts, so its rate is the node's rather than the client's.
#
#   bench/http/log_reads.sh [LOGS]
#
# BUILD_DIR (default "build") names the build tree with build/bench/edge_api_server.
set -euo pipefail

logs="${1:-1000000}"
server="${BUILD_DIR:-build}/bench/edge_api_server"
[ -x "$server" ] || { echo "build it first: cmake --build ${BUILD_DIR:-build} --target edge_api_server" >&2; exit 1; }
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
"$server" --port "$port" --players 1 > /dev/null &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$port/health" > /dev/null && break; sleep 0.1; done

python3 - "$port" "$logs" <<'PY'
import json, statistics, sys, time, urllib.request

port, total = int(sys.argv[1]), int(sys.argv[2])
base = f"http://127.0.0.1:{port}"
token = {"X-Zeve-Token": "bench-token"}
verbs = ["was kicked by an admin for spamming the chat", "joined the game from the lobby",
         "killed a zombie with a crowbar", "bought a medkit at the shop", "left the game"]

def post(body):
    req = urllib.request.Request(base + "/v1/logs/batch", data=body, method="POST",
                                 headers={**token, "Content-Type": "application/json"})
    with urllib.request.urlopen(req) as r:
        assert r.status == 200, r.status

bodies = []
batch = []
for i in range(total):
    t = 1704067200 + i // 1000
    message = f"Player STEAM_0:1:{i % 50000} {verbs[i % 5]} (#{i})" + (" unicorn-needle" if i == 0 else "")
    batch.append({"id": f"{i:016x}", "server_id": "gmod-reads", "category": "admin" if i % 4 == 0 else "chat",
                  "module": "bans", "message": message,
                  "logged_at": time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + f".{i % 1000:03d}Z"})
    if len(batch) == 5000:
        bodies.append(json.dumps({"logs": batch}).encode())
        batch = []
if batch:
    bodies.append(json.dumps({"logs": batch}).encode())
started = time.monotonic()
for body in bodies:
    post(body)
took = time.monotonic() - started
print(f"imported {total} logs in {took:.1f} s ({total / took:,.0f} rows/s)")

def timed(path):
    times = []
    for _ in range(5):
        req = urllib.request.Request(base + path, headers=token)
        t0 = time.monotonic()
        with urllib.request.urlopen(req) as r:
            r.read()
        times.append((time.monotonic() - t0) * 1000)
    return statistics.median(times)

reads = [
    ("stats", "/v1/stats?server_id=gmod-reads"),
    ("first page", "/v1/logs?server_id=gmod-reads&take=50"),
    ("search, no match", "/v1/logs?server_id=gmod-reads&take=50&q=no+such+words"),
    ("search, oldest only", "/v1/logs?server_id=gmod-reads&take=50&q=unicorn-needle"),
    ("category admin", "/v1/logs?server_id=gmod-reads&take=50&category=admin"),
    ("page 10,000", "/v1/logs?server_id=gmod-reads&take=50&page=10000"),
]
for name, path in reads:
    print(f"{name:22s} {timed(path):9.2f} ms")

req = urllib.request.Request(base + "/v1/cleanup", method="POST",
                             data=json.dumps({"cutoffDate": "9999-01-01T00:00:00Z"}).encode(),
                             headers={**token, "Content-Type": "application/json"})
t0 = time.monotonic()
with urllib.request.urlopen(req) as r:
    r.read()
print(f"{'clean-up of every log':22s} {(time.monotonic() - t0) * 1000:9.2f} ms")
PY
