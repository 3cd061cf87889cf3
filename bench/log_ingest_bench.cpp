// What storing bridge log entries costs the store, all threads counted: the log writer's commits
// and RocksDB's flushes and compactions, until nothing is left pending. Records are built the
// way the log route builds them (four game servers, 0.5 to 1 KB entries logged in the same
// second, random ids) and encoded beforehand, so this is the store's share of a call alone.
//
//   build/bench/bench_log_ingest [--benchmark_repetitions=3]
//
// BM_StoreBridgeLogsWithSummaries does the same with each record's filter marks made and each
// batch's block summaries and counts written with it, as the node's log writer does;
// BM_StoreBridgeLogs writes the records alone, as the store did before it kept them. Each runs
// with batches of 1,000 records and of 16 (batch:N).
//
// "cpu_us_per_record" is the process's CPU time (user + system, every thread) per record;
// "bytes_per_record" the mean size of a record's key and value; "compacted_bytes_per_record" what
// compactions wrote per record; "write_stall_ms" how long RocksDB held writes back (in the node
// the log queue fills meanwhile).
//
// STORE_OPTIONS, when set, changes the store's options for a trial in RocksDB's option-string
// form, e.g.
// "compaction_style=kCompactionStyleUniversal;block_based_table_factory={block_size=16384}".
// LOG_LINES_PER_SECOND, when set, spreads the entries' log times at that rate instead.
#include <benchmark/benchmark.h>
#include <rocksdb/convenience.h>
#include <rocksdb/statistics.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/bodies.hpp"
#include "bridge/log_fields.hpp"
#include "db/internal/keys.hpp"
#include "db/internal/log_blocks.hpp"
#include "db/internal/log_writer.hpp"
#include "db/internal/record_codec.hpp"
#include "db/internal/store_options.hpp"
#include "rocks_settle.hpp"
#include "util/text.hpp"

namespace {

using namespace zeve;

constexpr int kRecords = 400'000;  // about 480 MB of records: several flushes and compactions

const char* const kWords[] = {"the",   "player", "spawned", "a",     "prop",  "near",
                              "spawn", "and",    "said",    "hello", "round", "started",
                              "vote",  "admin",  "kicked",  "for",   "chat",  "crowbar"};

// LOG_LINES_PER_SECOND spreads the entries over time at that rate (over all four servers), as
// game servers stamp them; unset, every entry is logged in the same second.
int linesPerSecond() {
  static const int rate = [] {
    const char* text = std::getenv("LOG_LINES_PER_SECOND");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : kRecords;
  }();
  return rate;
}

std::string body(std::mt19937& rng, int i) {
  std::string message;
  int words = 28 + static_cast<int>(rng() % 81);
  for (int w = 0; w < words; ++w) {
    if (w) message.push_back(' ');
    message += kWords[rng() % std::size(kWords)];
  }
  char buf[2048];
  std::snprintf(
      buf, sizeof buf,
      R"({"serverId":"bench-%d","addon":"bench-bridge/1.0","module":"","ts":%lld,)"
      R"("extra":{"message":"[%d] %s","level":"info","category":"Chat","module":"general",)"
      R"("steamId":"STEAM_0:1:%d","name":"Player%d","weapon":"weapon_smg1",)"
      R"("pos":[%.2f,%.2f,%.2f],"health":%d},)"
      R"("meta":{"source":"bench","map":"gm_construct","tick":%d}})",
      1 + i % 4, static_cast<long long>(1765800000 + i / linesPerSecond()), i, message.c_str(),
      100000 + i % 900000, i % 1000, static_cast<double>(rng() % 400000) / 100 - 2000,
      static_cast<double>(rng() % 400000) / 100 - 2000, static_cast<double>(rng() % 40000) / 100,
      static_cast<int>(rng() % 101), i * 66);
  return buf;
}

// The fields a record's filter marks are made of, kept beside its encoding.
struct Marked {
  std::string message, category, module;
};

std::vector<Marked>& markedFields() {
  static std::vector<Marked> fields;
  return fields;
}

std::vector<std::pair<std::string, std::string>> records() {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(kRecords);
  markedFields().reserve(kRecords);
  std::mt19937 rng(7919);
  const Time now = Time::NowUTC();
  for (int i = 0; i < kRecords; ++i) {
    auto in = bridge::ReadBridgeLogEntry(body(rng, i));
    if (!in) std::abort();
    auto log = bridge::BuildServerLog(*in, text::NormalizeServerId(in->serverId), now);
    if (!log) std::abort();
    out.emplace_back(*db::LogKey(log->ServerId, log->LoggedAt, log->Id),
                     *db::EncodeServerLog(*log));
    markedFields().push_back(Marked{log->Message, log->Category, log->Module});
  }
  return out;
}

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// withSummaries: each record's filter marks are made (on the request's thread in the node) and
// every batch carries its blocks' summaries and counts, as the node's log writer writes them;
// without, the records alone, as the store wrote them before it kept summaries.
void storeBridgeLogs(benchmark::State& state, bool withSummaries) {
  static const auto encoded = records();
  const auto batchSize = static_cast<size_t>(state.range(0));
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("log-ingest-" + std::to_string(getpid())))
          .string();
  double cpu = 0;
  uint64_t stallMicros = 0;
  uint64_t compactedBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    rocksdb::OptimisticTransactionDB* raw = nullptr;
    rocksdb::Status s;
    rocksdb::Options options = db::StoreOptions();
    if (const char* changes = std::getenv("STORE_OPTIONS")) {
      rocksdb::ConfigOptions config;
      rocksdb::Options changed;
      s = rocksdb::GetOptionsFromString(config, options, changes, &changed);
      if (!s.ok()) {
        state.SkipWithError(s.ToString().c_str());
        break;
      }
      options = changed;
      std::fprintf(stderr, "compaction style %d, table options:\n%s\n",
                   static_cast<int>(options.compaction_style),
                   options.table_factory->GetPrintableOptions().c_str());
    }
    options.statistics = rocksdb::CreateDBStatistics();
    s = rocksdb::OptimisticTransactionDB::Open(options, dir, &raw);
    if (!s.ok()) {
      state.SkipWithError(s.ToString().c_str());
      break;
    }
    std::unique_ptr<rocksdb::OptimisticTransactionDB> db(raw);
    state.ResumeTiming();

    const double before = processCpuSeconds();
    rocksdb::WriteBatch batch;
    std::vector<db::LogNote> notes;
    db::LogSpace space;
    for (size_t i = 0; i < encoded.size(); ++i) {
      batch.Put(encoded[i].first, encoded[i].second);
      if (withSummaries) {
        const Marked& m = markedFields()[i];
        notes.push_back(
            db::LogNote{encoded[i].first, db::RecordMarks(m.message, m.category, m.module)});
      }
      if (batch.Count() == batchSize || i + 1 == encoded.size()) {
        std::unique_lock<std::mutex> lock;
        std::optional<db::LogBlockEditor> blocks;
        if (withSummaries) {
          lock = space.Lock();
          blocks.emplace(db.get(), space);
          for (const auto& note : notes) {
            if (!blocks->Added(note.key, note.marks)) std::abort();
          }
          db::BatchWrites summaries(batch);
          if (!blocks->WriteTo(summaries)) std::abort();
          notes.clear();
        }
        if (!db->Write(rocksdb::WriteOptions(), &batch).ok()) std::abort();
        if (blocks) blocks->Committed();
        batch.Clear();
      }
    }
    if (!db->Flush(rocksdb::FlushOptions()).ok()) std::abort();
    bench::Settle(db.get(), std::chrono::milliseconds(50));
    cpu += processCpuSeconds() - before;
    stallMicros += options.statistics->getTickerCount(rocksdb::STALL_MICROS);
    compactedBytes += options.statistics->getTickerCount(rocksdb::COMPACT_WRITE_BYTES);

    state.PauseTiming();
    db.reset();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  const double records = static_cast<double>(state.iterations()) * kRecords;
  state.SetItemsProcessed(static_cast<int64_t>(records));
  state.counters["cpu_us_per_record"] = cpu * 1e6 / records;
  double bytes = 0;
  for (const auto& [key, value] : encoded) bytes += static_cast<double>(key.size() + value.size());
  state.counters["bytes_per_record"] = bytes / static_cast<double>(encoded.size());
  state.counters["compacted_bytes_per_record"] =
      static_cast<double>(compactedBytes) / records;
  state.counters["write_stall_ms"] =
      static_cast<double>(stallMicros) / 1e3 / static_cast<double>(state.iterations());
}
void BM_StoreBridgeLogs(benchmark::State& state) { storeBridgeLogs(state, false); }
void BM_StoreBridgeLogsWithSummaries(benchmark::State& state) { storeBridgeLogs(state, true); }
// Batches of the log writer's largest size, and of the size it commits under a steady load of
// the log route, where each commit's fixed costs weigh on every record.
void batchSizes(benchmark::internal::Benchmark* b) {
  b->ArgName("batch")
      ->Arg(1000)
      ->Arg(16)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
}
BENCHMARK(BM_StoreBridgeLogs)->Apply(batchSizes);
BENCHMARK(BM_StoreBridgeLogsWithSummaries)->Apply(batchSizes);

}  // namespace

BENCHMARK_MAIN();
