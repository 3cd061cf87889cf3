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

# wait_until_up URL: until anything answers there, at most 20 s.
wait_until_up() {
  for _ in $(seq 1 200); do
    if curl -s -o /dev/null --max-time 1 "$1"; then return 0; fi
    sleep 0.1
  done
  echo "nothing answers at $1" >&2
  return 1
}
