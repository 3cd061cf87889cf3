# Sourced by the load scripts: their scratch directory, the development backend and the node
# they start, and the processes they wait for. Paths are relative to the source tree, which is
# the scripts' working directory; executables come from $build_dir (default "build"), started
# under the $load_cpus prefix where the script pins the load (see cpu_pinning.sh).

# open_workdir: a scratch directory in $work and an empty list $pids of processes to stop; at
# exit each process still listed is stopped, the newest first, with SIGINT (or $stop_signal when
# the script sets it), and the directory removed.
open_workdir() {
  work="$(mktemp -d)"
  pids=()
  stop_signal="${stop_signal:-INT}"
  trap close_workdir EXIT
}

close_workdir() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}" "$stop_signal"; done
  rm -rf "$work"
}

# stop_pid PID [SIGNAL]: the signal (default SIGINT), then wait for the process (nothing when PID
# is empty or already gone); it is taken off $pids.
stop_pid() {
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then kill -"${2:-INT}" "$1" 2>/dev/null || true; fi
  if [ -n "$1" ]; then wait "$1" 2>/dev/null || true; fi
  local kept=() pid
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  pids=("${kept[@]}")
}

# require_built EXE...: each executable exists in $build_dir, or the script ends saying how to
# build it.
require_built() {
  local exe
  for exe in "$@"; do
    [ -x "${build_dir:-build}/$exe" ] ||
      { echo "build it first: cmake --build ${build_dir:-build} --target $(basename "$exe")" >&2; exit 1; }
  done
}

# require_tools TOOL...: each command is installed, or the script ends.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/bootstrap installs it)" >&2; exit 1; }
  done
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

# start_devbackend DIR CODE [OPTION...]: the development backend on 127.0.0.1:4000 (where the
# default build's node looks for it), taking registrations with CODE and the API key "bench-key"
# for every server, with the further devbackend OPTIONs, its files in DIR. Ends the script when
# something else listens there; returns once it answers, its pid in backend_pid and on $pids.
start_devbackend() {
  local dir="$1" code="$2"
  shift 2
  if curl -s -o /dev/null --max-time 1 http://127.0.0.1:4000/; then
    echo "something already listens on 127.0.0.1:4000, the development backend's port" \
      "(run this in a private network namespace: unshare -n)" >&2
    exit 1
  fi
  printf 'bench-key *\n' > "$dir/keys.txt"
  ${load_cpus:-} "${build_dir:-build}/devbackend" -registration-code "$code" -keys-file "$dir/keys.txt" "$@" \
    > "$dir/devbackend.log" 2>&1 &
  backend_pid=$!
  pids+=("$backend_pid")
  wait_until_up http://127.0.0.1:4000/ "$backend_pid"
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

# start_node DIR EXE PORT [PREFIX...]: the node EXE (an absolute path) run in DIR (configured by
# write_node_config to listen on PORT) with the bridge's rate limiter off (on when the script sets
# rate_limit=1), under the command
# PREFIX (taskset, prlimit) if given, its output added to DIR/node.log; its pid in node_pid and on
# $pids. True once /health answers; false, with the process stopped, when it does not.
start_node() {
  local dir="$1" exe="$2" port="$3"
  shift 3
  (cd "$dir" && ZEVE_BRIDGE_RATE_LIMIT="${rate_limit:-0}" exec "$@" "$exe") >> "$dir/node.log" 2>&1 &
  node_pid=$!
  pids+=("$node_pid")
  wait_until_up "http://127.0.0.1:$port/health" "$node_pid" && return 0
  stop_node
  return 1
}

# stop_node: the node of start_node stopped gracefully (SIGINT).
stop_node() {
  stop_pid "$node_pid"
  node_pid=""
}

# start_bench_node DIR EXE PORT NAME CODE: write_node_config, then start_node.
start_bench_node() {
  write_node_config "$1" "$3" "$4" "$5"
  start_node "$1" "$2" "$3"
}

# node_token DIR: the edge token of the node run in DIR, from its state file.
node_token() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["api_token"])' "$1/data/instance.json"
}

# warm_up_keys URL: one bridge log call for each of the server ids bench-1 to bench-4, so that the
# key is validated and cached before measuring; prints the last status (the first that is not 200).
warm_up_keys() {
  local status=""
  for s in 1 2 3 4; do
    status="$(curl -s -o /dev/null -w '%{http_code}' -H 'X-API-Key: bench-key' -H 'Content-Type: application/json' \
      -d "{\"serverId\":\"bench-$s\",\"extra\":{\"message\":\"warm-up\"}}" "$1/v1/bridge/logs")"
    [ "$status" = 200 ] || break
  done
  echo "$status"
}
