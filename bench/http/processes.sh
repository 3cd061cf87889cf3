# Sourced by the load scripts: the processes they start and wait for.

# stop_pid PID: SIGINT, then wait for it (nothing when PID is empty or already gone).
stop_pid() {
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then kill -INT "$1" 2>/dev/null || true; fi
  if [ -n "$1" ]; then wait "$1" 2>/dev/null || true; fi
}

# open_workdir: a scratch directory in $work and an empty list $pids of processes to stop; at
# exit each listed process is stopped and the directory removed.
open_workdir() {
  work="$(mktemp -d)"
  pids=()
  trap 'for pid in "${pids[@]}"; do stop_pid "$pid"; done; rm -rf "$work"' EXIT
}

# cpu_us PID...: CPU time (user + system) of the processes, all their threads, in microseconds.
cpu_us() {
  local ticks=0 t
  for pid in "$@"; do
    t="$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)"
    ticks=$((ticks + t))
  done
  echo $((ticks * 1000000 / $(getconf CLK_TCK)))
}

# settle_pid PID: until the process is idle (under 5 % of a core over a second, at most two
# minutes), so that a run does not pay for the flushes and compactions the previous one left.
settle_pid() {
  local before
  for _ in $(seq 1 120); do
    before="$(cpu_us "$1")"
    sleep 1
    [ $(($(cpu_us "$1") - before)) -lt 50000 ] && return 0
  done
}

# free_port: a loopback port nothing listens on right now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# wait_until_up URL [PID]: until anything answers there, at most 30 s; false at once when the
# process PID (if given) has ended first.
wait_until_up() {
  for _ in $(seq 1 300); do
    if curl -s -o /dev/null --max-time 1 "$1"; then return 0; fi
    if [ -n "${2:-}" ] && ! kill -0 "$2" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  echo "nothing answers at $1" >&2
  return 1
}

# write_node_config DIR PORT NAME CODE: a node's configuration in DIR, listening on loopback PORT,
# registering as NAME with the development backend's CODE.
write_node_config() {
  mkdir -p "$1"
  cat > "$1/config.yaml" <<YAML
server:
    host: 127.0.0.1
    port: $2
database:
    path: ./data/zeve.db
instance:
    name: $3
    registration_code: $4
YAML
}

# start_devbackend DIR CODE: build/devbackend on 127.0.0.1:4000, taking registrations with CODE
# and the API key "bench-key" for every server, its files in DIR; returns once it answers, its
# pid in started_pid.
start_devbackend() {
  printf 'bench-key *\n' > "$1/keys.txt"
  build/devbackend -registration-code "$2" -keys-file "$1/keys.txt" > "$1/devbackend.log" 2>&1 &
  started_pid=$!
  wait_until_up http://127.0.0.1:4000/ "$started_pid"
}

# start_bench_node DIR EXE PORT NAME CODE: the node EXE (an absolute path) run in DIR with the
# bridge's rate limiter off, listening on loopback PORT, registering as NAME with CODE; returns
# once it answers, its pid in started_pid.
start_bench_node() {
  write_node_config "$1" "$3" "$4" "$5"
  (cd "$1" && ZEVE_BRIDGE_RATE_LIMIT=0 exec "$2") > "$1/node.log" 2>&1 &
  started_pid=$!
  wait_until_up "http://127.0.0.1:$3/health" "$started_pid"
}
