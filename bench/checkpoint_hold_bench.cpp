// How long a backup's checkpoint holds up the log route's writes: a thread writes log records
// through the store's log writer one after another, each waiting until it is committed (as a
// bridge call waits), while the main thread takes a checkpoint of the store, as `zeve -backup`
// asks a running node to. The store holds CHECKPOINT_BENCH_LOGS records (default 300,000, about
// 300 MB) of one server before it starts, some of them still in the memtable.
//
//   build/bench/bench_checkpoint_hold [--benchmark_repetitions=3]
//
// "checkpoint_ms": the checkpoint's own time. "slowest_write_before_ms" and
// "slowest_write_during_ms": the longest a single write waited in the same length of time before
// the checkpoint and while it ran (a checkpoint that stopped the writer would show here);
// "writes_during": how many were committed while it ran.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "util/time.hpp"

namespace {

using namespace zeve;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "checkpoint_hold_bench: %s\n", why.c_str());
  std::exit(1);
}

int64_t fixtureRecords() {
  const char* text = std::getenv("CHECKPOINT_BENCH_LOGS");
  return text != nullptr && std::atoll(text) > 0 ? std::atoll(text) : 300'000;
}

// Records of about 1 KB whose text does not compress away.
db::ServerLog benchLog(int64_t i) {
  db::ServerLog log;
  uint64_t x = static_cast<uint64_t>(i + 1) * 0x9E3779B97F4A7C15ull;
  log.Id = std::to_string(x);
  log.ServerId = "gmod-bench";
  log.Category = "chat";
  log.Message = "line " + std::to_string(i) + " ";
  for (int k = 0; k < 900; ++k) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    log.Message.push_back(static_cast<char>('a' + x % 26));
  }
  log.LoggedAt = Time::NowUTC();
  log.CreatedAt = log.LoggedAt;
  return log;
}

// One write through the log writer, waiting for its commit.
bool writeAndWait(db::Database& db, const db::ServerLog& log) {
  std::promise<bool> done;
  auto stored = done.get_future();
  db.WriteServerLog(log, [&done](const Status& s) { done.set_value(static_cast<bool>(s)); });
  return stored.get();
}

struct Write {
  Clock::time_point at;  // committed
  Clock::duration took;
};

void BM_CheckpointWhileLogging(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("checkpoint-hold-" + std::to_string(getpid()));
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    auto opened = db::NewDatabase((dir / "store").string());
    if (!opened) die(opened.error().message());
    db::Database& db = **opened;
    const int64_t records = fixtureRecords();
    for (int64_t i = 0; i < records; ++i) db.WriteServerLog(benchLog(i), [](const Status&) {});
    if (!db.FlushLogs()) die("the fixture's records were not written");

    std::atomic<bool> writing{true};
    std::mutex mu;
    std::vector<Write> writes;
    std::thread writer([&] {
      for (int64_t i = records; writing.load(); ++i) {
        db::ServerLog log = benchLog(i);
        auto start = Clock::now();
        if (!writeAndWait(db, log)) die("a write failed");
        auto end = Clock::now();
        std::lock_guard lock(mu);
        writes.push_back({end, end - start});
      }
    });
    state.ResumeTiming();

    std::this_thread::sleep_for(std::chrono::seconds(1));  // the writer at its pace
    const auto started = Clock::now();
    Status made = db.Checkpoint((dir / "copy").string());
    const auto ended = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    state.PauseTiming();
    writing.store(false);
    writer.join();
    if (!made) die(made.error().message());
    const auto span = ended - started;
    Clock::duration before{}, during{};
    int64_t committedDuring = 0;
    for (const Write& w : writes) {
      // A write counts for the window it was waiting in.
      const auto began = w.at - w.took;
      if (w.at >= started - span && began < started) before = std::max(before, w.took);
      if (w.at >= started && began < ended) {
        during = std::max(during, w.took);
        ++committedDuring;
      }
    }
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    state.counters["checkpoint_ms"] = ms(span);
    state.counters["slowest_write_before_ms"] = ms(before);
    state.counters["slowest_write_during_ms"] = ms(during);
    state.counters["writes_during"] = static_cast<double>(committedDuring);
    (void)db.Close();
    opened->reset();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CheckpointWhileLogging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
