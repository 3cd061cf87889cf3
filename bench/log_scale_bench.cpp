// Reads of one server's logs in a large store, each beside the plain scan the store did before it
// kept counts and block summaries (the same work over the same snapshot, in the same run):
//   stats          the kept count                       vs. decoding every record
//   first page     51 rows at offset 0                  (the scan is the same: no baseline)
//   deep page      51 rows at offset 500,000            vs. stepping over 500,000 keys
//   search, none   a text no record holds               vs. reading every record
//   search, oldest a text only the oldest record holds  vs. reading every record
// and the clean-up that removes every record of a separate store of 300,000.
// The store is written once per process (ZEVE_BENCH_LOGS records, default 1,000,000, of one
// server), raw, as an older version left it, so the first opening builds the summaries: its time
// is printed.
#include <benchmark/benchmark.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/write_batch.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "db/database.hpp"
#include "db/internal/keys.hpp"
#include "db/internal/log_listing.hpp"
#include "db/internal/record_codec.hpp"
#include "db/internal/rocks.hpp"
#include "db/internal/store_options.hpp"
#include "db/testing.hpp"
#include "rocks_settle.hpp"

namespace {

using namespace zeve;
using namespace zeve::db;
using Clock = std::chrono::steady_clock;

constexpr const char* kServer = "gmod-scale";
constexpr const char* kOldestOnly = "unicorn-needle";
const Time kBase = *ParseRFC3339("2024-01-01T00:00:00Z");

void die(const std::string& what) {
  std::fprintf(stderr, "log_scale_bench: %s\n", what.c_str());
  std::exit(1);
}

int64_t fixtureRecords() {
  const char* n = std::getenv("ZEVE_BENCH_LOGS");
  return n != nullptr ? std::atoll(n) : 1'000'000;
}

ServerLog scaleLog(int64_t i) {
  static const char kHex[] = "0123456789abcdef";
  static const char* const kVerbs[] = {"was kicked by an admin for spamming the chat",
                                       "joined the game from the lobby",
                                       "killed a zombie with a crowbar",
                                       "bought a medkit at the shop",
                                       "left the game (timed out)"};
  ServerLog log;
  uint64_t x = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
  for (int k = 0; k < 16; ++k) log.Id.push_back(kHex[(x >> (k * 4)) & 0xF]);
  log.ServerId = kServer;
  log.Addon = "zeve-core";
  log.Source = "server";
  log.Category = i % 4 == 0 ? "admin" : "chat";
  log.Module = "bans";
  log.Level = "info";
  log.Message = "Player STEAM_0:1:" + std::to_string(i % 50000) + " " + kVerbs[i % 5] + " (#" +
                std::to_string(i) + ")";
  if (i == 0) log.Message += " " + std::string(kOldestOnly);
  log.ActorExternalId = "STEAM_0:1:4242";
  log.LoggedAt = kBase.AddNanos(i * 1'000'000);
  log.CreatedAt = log.LoggedAt;
  return log;
}

std::string& scratchRoot() {
  static std::string root;
  return root;
}

// Removed at exit, after the store (opened later) has been closed.
std::string scratchDir(const std::string& name) {
  static const std::string root = [] {
    std::string base = std::filesystem::temp_directory_path().string() + "/zeve-scale-XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) die("mkdtemp failed");
    scratchRoot() = base;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratchRoot(), ec);
    });
    return base;
  }();
  std::string path = root + "/" + name;
  std::filesystem::create_directories(path);
  return path;
}

// Writes the records raw, as a store without summaries, then opens it once to build them.
std::string writeStore(const std::string& name, int64_t count) {
  std::string path = scratchDir(name);
  {
    rocksdb::OptimisticTransactionDB* raw = nullptr;
    auto s = rocksdb::OptimisticTransactionDB::Open(StoreOptions(), path, &raw);
    if (!s.ok()) die(s.ToString());
    std::unique_ptr<rocksdb::OptimisticTransactionDB> db(raw);
    rocksdb::WriteBatch batch;
    for (int64_t i = 0; i < count; ++i) {
      ServerLog log = scaleLog(i);
      batch.Put(*LogKey(log.ServerId, log.LoggedAt, log.Id), *EncodeServerLog(log));
      if (batch.Count() >= 20'000 || i + 1 == count) {
        s = db->Write(rocksdb::WriteOptions(), &batch);
        if (!s.ok()) die(s.ToString());
        batch.Clear();
      }
    }
    db->Flush(rocksdb::FlushOptions());
    bench::Settle(db.get(), std::chrono::milliseconds(200));
    db->Close();
  }
  auto started = Clock::now();
  auto db = NewDatabase(path);
  if (!db) die(db.error().message());
  std::fprintf(stderr, "log_scale_bench: %lld records; first opening (summaries built) %.1f s\n",
               static_cast<long long>(count),
               std::chrono::duration<double>(Clock::now() - started).count());
  (void)(*db)->Close();
  return path;
}

Database& store() {
  static std::unique_ptr<Database> db = [] {
    std::string path = writeStore("logs", fixtureRecords());
    auto opened = NewDatabase(path);
    if (!opened) die(opened.error().message());
    return std::move(*opened);
  }();
  return *db;
}

// What the store did before: decode every record of the server, newest first, filtering, and
// passing the offset over key by key.
int64_t plainScan(RocksDB* db, int64_t limit, int64_t offset, const LogFilter& filter) {
  LogMatcher matcher(filter);
  SnapshotReader reader(db);
  auto it = reader.Scan(LogPrefix(kServer));
  int64_t skipped = 0, returned = 0;
  for (it->SeekToLast(); it->Valid() && returned < limit; it->Prev()) {
    if (!filter.Any() && skipped < offset) {
      ++skipped;
      continue;
    }
    auto log = DecodeServerLog(it->value());
    if (!log) continue;
    if (filter.Any()) {
      if (!matcher.Matches(*log)) continue;
      if (skipped++ < offset) continue;
    }
    ++returned;
  }
  return returned;
}

int64_t plainCount(RocksDB* db) {
  SnapshotReader reader(db);
  auto it = reader.Scan(LogPrefix(kServer));
  int64_t n = 0;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    if (DecodeServerLog(it->value())) ++n;
  }
  return n;
}

void report(benchmark::State& state, Clock::duration total) {
  state.counters["ms_per_read"] =
      std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(state.iterations());
}

template <typename Read>
void timed(benchmark::State& state, Read read) {
  (void)store();  // written and opened once, before any timing
  Clock::duration total{};
  for (auto _ : state) {
    auto started = Clock::now();
    read();
    total += Clock::now() - started;
  }
  report(state, total);
}

RocksDB* handle() { return testing::RocksOf(store()); }

void BM_Stats_Kept(benchmark::State& state) {
  timed(state, [] {
    auto n = store().CountLogs(kServer, "", "", "");
    if (!n || *n != fixtureRecords()) die("wrong count");
    benchmark::DoNotOptimize(store().CountPlayers(kServer));
  });
}
void BM_Stats_Scan(benchmark::State& state) {
  timed(state, [] {
    if (plainCount(handle()) != fixtureRecords()) die("wrong count");
  });
}

void BM_FirstPage(benchmark::State& state) {
  timed(state, [] {
    auto rows = store().QueryLogs(kServer, 51, 0, "", "", "");
    if (!rows || rows->size() != 51) die("short page");
  });
}

void BM_DeepPage_Blocks(benchmark::State& state) {
  timed(state, [] {
    auto rows = store().QueryLogs(kServer, 51, 500'000, "", "", "");
    if (!rows || rows->size() != 51) die("short deep page");
  });
}
void BM_DeepPage_Scan(benchmark::State& state) {
  timed(state, [] {
    if (plainScan(handle(), 51, 500'000, LogFilter{}) != 51) die("short deep page");
  });
}

void BM_SearchNothing_Blocks(benchmark::State& state) {
  timed(state, [] {
    auto rows = store().QueryLogs(kServer, 51, 0, "", "", "no such words");
    if (!rows || !rows->empty()) die("found what is not there");
  });
}
void BM_SearchNothing_Scan(benchmark::State& state) {
  timed(state, [] {
    if (plainScan(handle(), 51, 0, LogFilter{"", "", "no such words"}) != 0) die("found");
  });
}

void BM_SearchOldest_Blocks(benchmark::State& state) {
  timed(state, [] {
    auto rows = store().QueryLogs(kServer, 51, 0, "", "", kOldestOnly);
    if (!rows || rows->size() != 1) die("missed the oldest");
  });
}
void BM_SearchOldest_Scan(benchmark::State& state) {
  timed(state, [] {
    if (plainScan(handle(), 51, 0, LogFilter{"", "", kOldestOnly}) != 1) die("missed");
  });
}

// Removes every record of a store of 300,000; one round (the store is used up).
void BM_CleanupEverything(benchmark::State& state) {
  std::string path = writeStore("cleanup", 300'000);
  auto db = NewDatabase(path);
  if (!db) die(db.error().message());
  timed(state, [&] {
    if (!(*db)->CleanupOldData("9999-01-01T00:00:00Z")) die("clean-up failed");
  });
  if ((*db)->CountLogs(kServer, "", "", "").value_or(-1) != 0) die("records left");
  (void)(*db)->Close();
}

BENCHMARK(BM_Stats_Kept)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stats_Scan)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPage)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepPage_Blocks)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepPage_Scan)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNothing_Blocks)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNothing_Scan)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchOldest_Blocks)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchOldest_Scan)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanupEverything)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
