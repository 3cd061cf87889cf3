# Sourced by the load scripts: the processes they start and wait for.

# stop_pid PID: SIGINT, then wait for it (nothing when PID is empty or already gone).
stop_pid() {
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then kill -INT "$1" 2>/dev/null || true; fi
  if [ -n "$1" ]; then wait "$1" 2>/dev/null || true; fi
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
