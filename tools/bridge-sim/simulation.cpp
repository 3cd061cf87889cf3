/*
 * Runs the simulated servers against the node from one loop on the caller's thread. The loop takes
 * the earliest due call from a queue, has the right SimServer build it and sends it without
 * waiting for the answer. Only the loop touches the servers and the queue, so they need no lock;
 * completion callbacks use the statistics, the in-flight count and the acknowledgement file, which
 * have their own mutexes. Those callbacks hold references to the function's locals, which is why
 * it ends by waiting for the count to reach zero.
 */
#include "simulation.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <vector>

#include "net/http_client.hpp"

namespace zeve::bridgesim {
namespace {

using Clock = std::chrono::steady_clock;

// A scheduled call. std::priority_queue puts the largest element on top, so ordering by
// std::greater, through this operator, brings up the earliest time instead.
struct Due {
  Clock::time_point at;
  size_t server;
  CallKind kind;
  bool operator>(const Due& other) const { return at > other.at; }
};

// A rate of 2 per second gives 500 ms, 0.2 gives 5 s. The callers rule out zero before dividing.
std::chrono::nanoseconds intervalOf(double perSecond) {
  return std::chrono::nanoseconds(static_cast<int64_t>(1e9 / perSecond));
}

// Requests in flight, capped.
class InFlight {
 public:
  // The cap must be at least 1, or Acquire could never succeed.
  explicit InFlight(int cap) : cap_(cap) {}
  // Waits for room until the deadline; false when it passed first.
  bool Acquire(Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    if (!room_.wait_until(lock, deadline, [&] { return count_ < cap_; })) return false;
    ++count_;
    return true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      --count_;
    }
    // Acquire and WaitIdle wait on the same condition variable for different things, so waking
    // just one waiter might wake the wrong one.
    room_.notify_all();
  }
  void WaitIdle() {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable room_;
  int count_ = 0;
  const int cap_;
};

// The tags of acknowledged log lines, one a line, when a file was asked for.
class AckLog {
 public:
  // Mode "w" empties an existing file. An empty path leaves file_ null, which turns Add into a
  // no-op.
  explicit AckLog(const std::string& path)
      : file_(path.empty() ? nullptr : std::fopen(path.c_str(), "w")) {}
  ~AckLog() {
    if (file_ != nullptr) std::fclose(file_);
  }
  // A copy would close the same FILE a second time.
  AckLog(const AckLog&) = delete;
  AckLog& operator=(const AckLog&) = delete;

  // Called from completion callbacks. Only log calls carry a tag, so the others stop at the empty
  // check. The tag and its newline are written under one lock to keep lines whole.
  void Add(const std::string& tag) {
    if (file_ == nullptr || tag.empty()) return;
    std::lock_guard lock(mu_);
    std::fputs(tag.c_str(), file_);
    std::fputc('\n', file_);
  }

 private:
  std::mutex mu_;
  std::FILE* file_;
};

}  // namespace

void RunSimulation(const SimOptions& options, const std::atomic<bool>& stop, LoadStats& stats,
                   const std::function<void(const std::string&)>& progress) {
  net::ClientOptions clientOptions;
  clientOptions.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout);
  clientOptions.followRedirects = false;
  clientOptions.userAgent = "zeve-bridge-sim/1.0";
  const net::HttpClient client(clientOptions);

  // The call paths begin with a slash, so trailing ones are cut here to avoid "//v1" in the
  // address.
  std::string base = options.url;
  while (!base.empty() && base.back() == '/') base.pop_back();

  const uint64_t seed = options.seed != 0
                            ? options.seed
                            : static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  // This engine seeds the servers first and draws the phases afterwards. With a fixed seed,
  // raising the number of servers keeps the seeds of the earlier ones but changes the phases.
  std::mt19937_64 rng(seed);
  std::vector<SimServer> servers;
  servers.reserve(static_cast<size_t>(options.servers));
  for (int i = 1; i <= options.servers; ++i) {
    servers.emplace_back(options.serverPrefix + std::to_string(i), options.playersPerServer, rng());
  }

  // Each server announces its categories first, then runs its periodic calls at a random phase.
  const auto start = Clock::now();
  std::priority_queue<Due, std::vector<Due>, std::greater<>> queue;
  // Picks a random point within one interval: a draw of 0.37 with a 10 s interval gives 3.7 s.
  // Without it, the servers would make their periodic calls in the same instant.
  auto phase = [&](std::chrono::nanoseconds interval) {
    return std::chrono::nanoseconds(static_cast<int64_t>(
        std::uniform_real_distribution<double>(0, 1)(rng) * static_cast<double>(interval.count())));
  };
  const std::chrono::nanoseconds deltaEvery =
      options.deltaRate > 0 ? intervalOf(options.deltaRate) : std::chrono::nanoseconds(0);
  const std::chrono::nanoseconds logEvery =
      options.logRate > 0 ? intervalOf(options.logRate) : std::chrono::nanoseconds(0);
  // Zero means not periodic: such a call is not scheduled at the start and not queued again after
  // it is sent. That is how the category announcement, queued by hand, happens once per server.
  auto intervalFor = [&](CallKind kind) {
    switch (kind) {
      case CallKind::kHeartbeat:
        return options.heartbeatEvery;
      case CallKind::kDelta:
        return deltaEvery;
      case CallKind::kLog:
        return logEvery;
      case CallKind::kCategories:
        return std::chrono::nanoseconds(0);
    }
    return std::chrono::nanoseconds(0);
  };
  for (size_t s = 0; s < servers.size(); ++s) {
    queue.push({start, s, CallKind::kCategories});
    for (CallKind kind : {CallKind::kHeartbeat, CallKind::kDelta, CallKind::kLog}) {
      auto every = intervalFor(kind);
      if (every.count() > 0) queue.push({start + phase(every), s, kind});
    }
  }

  const bool bounded = options.duration.count() > 0;
  const auto end = start + options.duration;
  auto nextReport = start + options.reportEvery;
  InFlight inFlight(options.concurrency);
  AckLog acked(options.ackedFile);
  const auto tick = std::chrono::milliseconds(100);  // how often a wait looks at stop

  // Prints at most one line per call and then skips the intervals already missed. With a 10 s
  // interval and a first look at 25 s, one line appears and the next is due at 30 s.
  auto report = [&](Clock::time_point now) {
    if (!progress || options.reportEvery.count() <= 0 || now < nextReport) return;
    progress(stats.ProgressLine(now - start));
    while (nextReport <= now) nextReport += options.reportEvery;
  };

  // With heartbeats, deltas and logs all switched off, the queue empties after the announcements
  // and the run ends before its duration.
  while (!queue.empty() && !stop.load()) {
    Due due = queue.top();
    auto now = Clock::now();
    report(now);
    // Calls fall behind their due times when the node (or the cap on calls in flight) is the
    // limit; the run still ends on time.
    if (bounded && now >= end) break;
    // Nothing more is due before the end, but the loop keeps turning until then, so progress lines
    // continue and the run lasts its full time.
    if (bounded && due.at >= end) {
      std::this_thread::sleep_for(std::min<Clock::duration>(end - now, tick));
      continue;
    }
    // Sleeps one tick at most, so that stop and the progress report are looked at again.
    if (due.at > now) {
      std::this_thread::sleep_for(std::min<Clock::duration>(due.at - now, tick));
      continue;
    }
    // The call stays in the queue until it has a slot, so a full cap delays it without losing it.
    // After a failed wait the loop checks stop, the end and the report again.
    if (!inFlight.Acquire(now + tick)) continue;
    queue.pop();
    if (auto every = intervalFor(due.kind); every.count() > 0) {
      // Counts from the due time, not from now, so lateness does not lower the rate. A 500 ms call
      // due at 1.0 s but sent at 1.8 s is next due at 1.5 s and follows at once.
      queue.push({due.at + every, due.server, due.kind});
    }

    SimServer& server = servers[due.server];
    SimCall call;
    switch (due.kind) {
      case CallKind::kHeartbeat:
        call = server.Heartbeat();
        break;
      case CallKind::kDelta:
        call = server.Delta();
        break;
      case CallKind::kLog:
        call = server.Log();
        break;
      case CallKind::kCategories:
        call = server.Categories();
        break;
    }
    // Counted before sending, so an answer cannot be recorded ahead of its own call.
    stats.Sent(call.kind);
    const auto sentAt = Clock::now();
    // The callback owns its copy of the kind and the tag, because call is gone by the time it
    // runs. Body and tag are separate members, so moving both from call does not conflict.
    client.Send(
        net::ClientRequest("POST", base + call.path,
                           {{"Content-Type", "application/json"}, {"X-API-Key", options.apiKey}},
                           std::move(call.body)),
        [&stats, &inFlight, &acked, kind = call.kind, tag = std::move(call.tag),
         sentAt](Result<net::ClientResponse> r) {
          const auto latency = Clock::now() - sentAt;
          if (r) {
            stats.Answered(kind, r->status, latency);
            // Only status 200 counts as acknowledged; other success codes are tallied but not
            // written to the file.
            if (r->status == 200) acked.Add(tag);
          } else {
            stats.Failed(kind, r.error().message(), latency);
          }
          // Must stay the last step: once the count reaches zero, RunSimulation may return and the
          // objects referred to above go away.
          inFlight.Release();
        });
  }
  // Reached after a stop request as well as at the normal end, so calls already sent are still
  // answered or failed before the caller prints its summary.
  inFlight.WaitIdle();
}

}  // namespace zeve::bridgesim
