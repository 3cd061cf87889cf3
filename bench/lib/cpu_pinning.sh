# Sourced by the load scripts. cpu_pinning PIN: with PIN=1 the servers under test (nginx with one
# worker, and ours) go to CPU 0 and the load generator to the other CPUs, so each server has a
# core of its own that the load never takes away. Sets server_cpus and load_cpus (taskset
# prefixes, empty when not pinning), nginx_workers, and load_threads (the CPUs left to the load,
# empty when not pinning).
cpu_pinning() {
  server_cpus=""
  load_cpus=""
  nginx_workers="auto"
  load_threads=""
  [ "$1" -eq 1 ] || return 0
  local cpus
  cpus="$(nproc)"
  [ "$cpus" -ge 2 ] || { echo "-p needs at least 2 CPUs" >&2; exit 2; }
  server_cpus="taskset -c 0"
  load_cpus="taskset -c 1-$((cpus - 1))"
  nginx_workers=1
  load_threads=$((cpus - 1))
}
