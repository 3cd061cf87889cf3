#!/usr/bin/env python3
"""Hostile clients for bench/hostile/hostile_clients.sh: each subcommand plays one kind of
attacker against the node and prints its figures as `key=value` lines."""
import http.client
import json
import os
import random
import resource
import socket
import string
import sys
import threading
import time


def rss_kb(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class PeakSampler(threading.Thread):
    """Samples the node's resident size every 10 ms until stopped."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.done = pid, 0, threading.Event()

    def run(self):
        while not self.done.is_set():
            self.peak = max(self.peak, rss_kb(self.pid))
            time.sleep(0.01)


def uploads(port, pid, count, size):
    """`count` uploads of `size` bytes to the import route without a token, in parallel."""
    idle = rss_kb(pid)
    sampler = PeakSampler(pid)
    sampler.start()
    results = [None] * count

    def upload(i):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(f"POST /v1/logs/batch HTTP/1.1\r\nHost: node\r\nContent-Type: application/json\r\n"
                  f"Content-Length: {size}\r\n\r\n".encode())
        chunk, sent, reply = b"\0" * (1 << 20), 0, b""
        s.settimeout(30)
        try:
            while sent < size:
                sent += s.send(chunk[: min(len(chunk), size - sent)])
        except OSError:
            pass
        try:
            while True:
                data = s.recv(65536)
                if not data:
                    break
                reply += data
        except OSError:
            pass
        s.close()
        status = reply.split(b" ", 2)[1].decode() if reply.startswith(b"HTTP/") else "none"
        results[i] = (status, sent)

    threads = [threading.Thread(target=upload, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    sampler.done.set()
    sampler.join()
    print(f"idle_rss_mb={idle / 1024:.1f}")
    print(f"peak_rss_mb={sampler.peak / 1024:.1f}")
    print(f"rss_growth_mb={(sampler.peak - idle) / 1024:.1f}")
    print("statuses=" + ",".join(sorted({r[0] for r in results})))
    print(f"max_sent_mb={max(r[1] for r in results) / (1 << 20):.1f}")


def claimed(port, pid, count, size, token):
    """`count` connections announcing `size` bytes (token given) and sending 3: the node's
    virtual and resident size while they are held open."""
    before_virt, before_rss = rss_kb(pid, "VmSize"), rss_kb(pid)
    socks = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(f"POST /v1/logs/batch HTTP/1.1\r\nHost: node\r\nX-Zeve-Token: {token}\r\n"
                  f"Content-Length: {size}\r\n\r\nabc".encode())
        socks.append(s)
    time.sleep(0.5)
    after_virt, after_rss = rss_kb(pid, "VmSize"), rss_kb(pid)
    for s in socks:
        s.close()
    print(f"virtual_growth_mb={(after_virt - before_virt) / 1024:.1f}")
    print(f"rss_growth_mb={(after_rss - before_rss) / 1024:.1f}")


def bridge_call(port, path, body, key):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("POST", path, body=json.dumps(body),
                     headers={"X-API-Key": key, "Content-Type": "application/json"})
        res = conn.getresponse()
        res.read()
        return str(res.status)
    except OSError as e:
        return type(e).__name__
    finally:
        conn.close()


class KeptAliveBridge:
    """A game server's connection: bridge calls one after another on one kept-alive connection,
    reconnecting when the node closed it."""

    def __init__(self, port, key):
        self.port, self.key, self.conn, self.reconnects = port, key, None, 0

    def call(self, path, body):
        for _ in range(2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
            try:
                self.conn.request("POST", path, body=json.dumps(body),
                                  headers={"X-API-Key": self.key, "Content-Type": "application/json"})
                res = self.conn.getresponse()
                res.read()
                return str(res.status)
            except (OSError, http.client.HTTPException) as e:
                self.conn.close()
                self.conn, self.reconnects = None, self.reconnects + 1
                last = type(e).__name__
        return last


def oversized_logs(port, pid, key, count, size, concurrency):
    """`count` bridge log entries whose message is `size` bytes of "<" (each escaped to six bytes
    when stored), `concurrency` at a time: the memory the log queue may hold has a ceiling."""
    idle = rss_kb(pid)
    sampler = PeakSampler(pid)
    sampler.start()
    statuses, lock, left = {}, threading.Lock(), [count]
    message = "<" * size

    def worker():
        while True:
            with lock:
                if left[0] == 0:
                    return
                left[0] -= 1
            st = bridge_call(port, "/v1/bridge/logs",
                             {"serverId": "oversized", "extra": {"message": message}}, key)
            with lock:
                statuses[st] = statuses.get(st, 0) + 1

    threads = [threading.Thread(target=worker) for _ in range(concurrency)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    after = rss_kb(pid)
    time.sleep(10)
    sampler.done.set()
    sampler.join()
    print(f"idle_rss_mb={idle / 1024:.1f}")
    print(f"peak_rss_mb={sampler.peak / 1024:.1f}")
    print(f"rss_after_mb={after / 1024:.1f}")
    print(f"rss_10s_later_mb={rss_kb(pid) / 1024:.1f}")
    print("replies=" + " ".join(f"{k}:{v}" for k, v in sorted(statuses.items())))


def sort_connections(socks):
    still_open = shed = refused = 0
    for s in socks:
        s.setblocking(False)
        try:
            data = s.recv(65536)
            if data.startswith(b"HTTP/1.1 503"):
                refused += 1
            else:
                shed += 1
        except BlockingIOError:
            still_open += 1
        except OSError:
            shed += 1
    return still_open, shed, refused


def idle_flood(port, count, seconds, key, mode):
    """Opens `count` connections, each either kept alive after one /health call ("keepalive") or
    stuck in the middle of its header block ("slow"), sorts them into open, shed (closed without
    a reply) and refused (503), then makes bridge log and delta calls for `seconds` on a game
    server's kept-alive connection."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    bridge = KeptAliveBridge(port, key)
    bridge.call("/v1/bridge/logs", {"serverId": "fd-test", "extra": {"message": "first"}})
    socks, connect_errors = [], 0
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            connect_errors += 1
            continue
        socks.append(s)
        try:
            if mode == "keepalive":
                s.sendall(b"GET /health HTTP/1.1\r\nHost: node\r\n\r\n")
                s.recv(65536)
            else:
                s.sendall(b"GET /health HTTP/1.1\r\n")
        except OSError:
            pass
    time.sleep(0.5)
    still_open, shed, refused = sort_connections(socks)
    statuses = {}
    end = time.time() + seconds
    i = 0
    while time.time() < end:
        i += 1
        if i % 2:
            st = bridge.call("/v1/bridge/logs", {"serverId": "fd-test", "extra": {"message": f"line {i}"}})
        else:
            st = bridge.call("/v1/bridge/players/delta",
                             {"serverId": "fd-test", "joined": [{"externalId": f"p{i}", "name": "x"}],
                              "left": []})
        statuses[st] = statuses.get(st, 0) + 1
    for s in socks:
        s.close()
    print(f"opened={len(socks)} connect_errors={connect_errors}")
    print(f"after_0.5s: still_open={still_open} shed={shed} refused_503={refused}")
    print("bridge_writes=" + " ".join(f"{k}:{v}" for k, v in sorted(statuses.items())) +
          f" reconnects={bridge.reconnects}")


def health_during(port, method, path, body, token):
    """Calls /health one request at a time on a kept-alive connection while one long edge call
    runs; prints the latencies."""
    done = threading.Event()
    outcome = {}

    def long_call():
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        t0 = time.time()
        conn.request(method, path, body=body, headers={"X-Zeve-Token": token,
                                                        "Content-Type": "application/json"})
        res = conn.getresponse()
        outcome["body"] = res.read().decode()[:200]
        outcome["status"] = res.status
        outcome["seconds"] = time.time() - t0
        done.set()

    t = threading.Thread(target=long_call)
    t.start()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    lat = []
    while not done.is_set():
        t0 = time.perf_counter()
        conn.request("GET", "/health")
        conn.getresponse().read()
        lat.append((time.perf_counter() - t0) * 1000)
    t.join()
    lat.sort()
    pct = lambda p: lat[min(len(lat) - 1, int(len(lat) * p))]
    print(f"call_status={outcome['status']} call_seconds={outcome['seconds']:.2f}")
    print(f"call_reply={outcome['body'].strip()}")
    print(f"health_requests={len(lat)} p50_ms={pct(0.5):.2f} p99_ms={pct(0.99):.2f} "
          f"max_ms={lat[-1]:.2f}")


def seed_logs(port, token, total, batch):
    for start in range(0, total, batch):
        rows = [{"id": f"seed-{i:07d}", "server_id": "cleanup-srv", "category": "General",
                 "module": "general", "message": f"seeded line {i}",
                 "logged_at": "2024-01-01T00:00:00Z"} for i in range(start, min(total, start + batch))]
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        conn.request("POST", "/v1/logs/batch", body=json.dumps({"logs": rows}),
                     headers={"X-Zeve-Token": token, "Content-Type": "application/json"})
        res = conn.getresponse()
        body = res.read()
        if res.status != 200:
            sys.exit(f"seeding failed: {res.status} {body[:200]!r}")
        conn.close()


def key_flood(port, requests, concurrency, same_key, real_key):
    """`requests` log calls with random API keys (or one random key for all), `concurrency` at a
    time; meanwhile a real key for a server id never validated before tries every 100 ms until
    it passes."""
    alphabet = string.ascii_letters + string.digits
    one_key = "".join(random.choices(alphabet, k=32))
    statuses, lock, counter = {}, threading.Lock(), [0]

    def worker():
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        while True:
            with lock:
                if counter[0] >= requests:
                    break
                counter[0] += 1
            key = one_key if same_key else "".join(random.choices(alphabet, k=32))
            try:
                conn.request("POST", "/v1/bridge/logs",
                             body='{"serverId":"flood-srv","extra":{"message":"x"}}',
                             headers={"X-API-Key": key, "Content-Type": "application/json"})
                res = conn.getresponse()
                res.read()
                st = str(res.status)
            except OSError as e:
                st = type(e).__name__
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            with lock:
                statuses[st] = statuses.get(st, 0) + 1

    real = {}

    def real_server():
        time.sleep(0.5)  # into the flood
        t0 = time.time()
        attempts = 0
        while time.time() - t0 < 30:
            attempts += 1
            st = bridge_call(port, "/v1/bridge/logs",
                             {"serverId": f"real-{random.randrange(1 << 30)}", "extra": {"message": "hi"}},
                             real_key)
            if st == "200":
                break
            time.sleep(0.1)
        real.update(status=st, attempts=attempts, seconds=time.time() - t0)

    t0 = time.time()
    threads = [threading.Thread(target=worker) for _ in range(concurrency)]
    rt = threading.Thread(target=real_server)
    for t in threads + [rt]:
        t.start()
    for t in threads + [rt]:
        t.join()
    print(f"flood_seconds={time.time() - t0:.1f}")
    print("flood_replies=" + " ".join(f"{k}:{v}" for k, v in sorted(statuses.items())))
    print(f"real_key status={real['status']} attempts={real['attempts']} seconds={real['seconds']:.2f}")


def id_flood(port, metrics_port, pid, key, count, id_bytes, concurrency):
    """`count` heartbeats, each from a server id never seen before and `id_bytes` long,
    `concurrency` at a time, while a steady server (heard from a minute earlier) sends one every
    second: the node's resident size before, at its peak and a moment after, the size of
    /status.json, and where the steady server is listed."""
    idle = rss_kb(pid)
    sampler = PeakSampler(pid)
    sampler.start()
    statuses, lock, counter = {}, threading.Lock(), iter(range(count))
    done = threading.Event()

    def worker():
        bridge = KeptAliveBridge(port, key)
        while True:
            with lock:
                i = next(counter, None)
            if i is None:
                return
            server_id = f"flood-{i:07d}-".ljust(id_bytes, "x")
            st = bridge.call("/v1/bridge/heartbeat", {"serverId": server_id, "playerCount": 1})
            with lock:
                statuses[st] = statuses.get(st, 0) + 1

    steady_statuses = {}

    def steady():
        bridge = KeptAliveBridge(port, key)
        while not done.is_set():
            st = bridge.call("/v1/bridge/heartbeat", {"serverId": "gmod-steady", "playerCount": 12})
            steady_statuses[st] = steady_statuses.get(st, 0) + 1
            done.wait(1)

    t0 = time.time()
    threads = [threading.Thread(target=worker) for _ in range(concurrency)]
    st = threading.Thread(target=steady)
    for t in threads + [st]:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.time() - t0
    time.sleep(1.5)  # the steady server's next heartbeat
    done.set()
    st.join()
    sampler.done.set()
    conn = http.client.HTTPConnection("127.0.0.1", metrics_port, timeout=30)
    conn.request("GET", "/status.json")
    raw = conn.getresponse().read()
    status = json.loads(raw)
    servers = status.get("servers", [])
    position = next((n for n, s in enumerate(servers) if s["id"] == "gmod-steady"), None)
    longest_id = max((len(s["id"].encode()) for s in servers), default=0)
    print(f"heartbeats={count} id_bytes={id_bytes} seconds={elapsed:.1f} replies=" +
          " ".join(f"{k}:{v}" for k, v in sorted(statuses.items())) +
          " steady_replies=" + " ".join(f"{k}:{v}" for k, v in sorted(steady_statuses.items())))
    print(f"rss_mb idle={idle / 1024:.1f} peak={sampler.peak / 1024:.1f} "
          f"after={rss_kb(pid) / 1024:.1f} (peak - idle = {(sampler.peak - idle) / 1024:.1f})")
    print(f"status_json_bytes={len(raw)} servers_listed={len(servers)} "
          f"not_listed={status.get('serversNotListed')} longest_listed_id_bytes={longest_id} "
          f"steady_server_position={position}")


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "uploads":
        uploads(int(args[0]), int(args[1]), int(args[2]), int(args[3]))
    elif cmd == "claimed":
        claimed(int(args[0]), int(args[1]), int(args[2]), int(args[3]), args[4])
    elif cmd == "idle-flood":
        idle_flood(int(args[0]), int(args[1]), float(args[2]), args[3], args[4])
    elif cmd == "health-during":
        health_during(int(args[0]), args[1], args[2], args[3], args[4])
    elif cmd == "seed-logs":
        seed_logs(int(args[0]), args[1], int(args[2]), int(args[3]))
    elif cmd == "oversized-logs":
        oversized_logs(int(args[0]), int(args[1]), args[2], int(args[3]), int(args[4]), int(args[5]))
    elif cmd == "id-flood":
        id_flood(int(args[0]), int(args[1]), int(args[2]), args[3], int(args[4]), int(args[5]),
                 int(args[6]))
    elif cmd == "key-flood":
        key_flood(int(args[0]), int(args[1]), int(args[2]), args[3] == "same", args[4])
    else:
        sys.exit("unknown command " + cmd)
