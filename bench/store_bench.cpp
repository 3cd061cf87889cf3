// Store benchmarks, each beside a raw-RocksDB baseline doing the same store work in the same run:
//   deltas            ApplyPlayersDelta with one joined player   vs. a bare optimistic transaction
//   players listing   QueryPlayers (50 rows at offset 0 / 10000) vs. the bare index walk and gets
//                     over 1,000,000 players of one server
//   logs listing      QueryLogs (51 rows at offset 0)            vs. a bare reverse scan
//                     over 1,000,000 logs of one server
//   log writer        InsertServerLog until committed       vs. WriteBatch of 1000 records
// The million-record fixtures are written once per process with WriteBatch, in a temp dir.
#include <benchmark/benchmark.h>
#include <rocksdb/db.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/transaction.h>
#include <rocksdb/write_batch.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "db/internal/keys.hpp"
#include "db/internal/record_codec.hpp"
#include "db/internal/store_options.hpp"
#include "db/testing.hpp"
#include "rocks_settle.hpp"

namespace {

using namespace zeve;
using namespace zeve::db;
using Clock = std::chrono::steady_clock;

constexpr const char* kServer = "gmod-bench";
constexpr int kFixtureRecords = 1'000'000;
const Time kBase = *ParseRFC3339("2024-01-01T00:00:00Z");

void die(const std::string& what) {
  std::fprintf(stderr, "store_bench: %s\n", what.c_str());
  std::exit(1);
}

// One temp dir for the whole process, removed at exit.
class Scratch {
 public:
  Scratch() {
    std::string base = std::filesystem::temp_directory_path().string() + "/zeve-bench-XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) die("mkdtemp failed");
    root_ = base;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string Dir(const std::string& name) {
    std::string path = root_ + "/" + name;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path, ec);
    return path;
  }

 private:
  std::string root_;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// The store's own RocksDB options, so the ratio to the baseline is the store's own cost.
rocksdb::Options rawOptions() { return StoreOptions(); }

std::unique_ptr<rocksdb::OptimisticTransactionDB> openRaw(const std::string& path) {
  rocksdb::OptimisticTransactionDB* raw = nullptr;
  auto s = rocksdb::OptimisticTransactionDB::Open(rawOptions(), path, &raw);
  if (!s.ok()) die(s.ToString());
  return std::unique_ptr<rocksdb::OptimisticTransactionDB>(raw);
}

std::unique_ptr<Database> openStore(const std::string& path) {
  auto db = NewDatabase(path);
  if (!db) die(db.error().message());
  return std::move(*db);
}

void writeFixture(const std::string& path, int count,
                  const std::function<void(int, rocksdb::WriteBatch&)>& add) {
  auto db = openRaw(path);
  rocksdb::WriteBatch batch;
  for (int i = 0; i < count; ++i) {
    add(i, batch);
    if (batch.Count() >= 30'000 || i + 1 == count) {
      auto s = db->Write(rocksdb::WriteOptions(), &batch);
      if (!s.ok()) die(s.ToString());
      batch.Clear();
    }
  }
  db->Flush(rocksdb::FlushOptions());
  bench::Settle(db.get(), std::chrono::milliseconds(200));
  std::string levels;
  db->GetProperty("rocksdb.levelstats", &levels);
  std::fprintf(stderr, "store_bench: fixture settled:\n%s", levels.c_str());
  db->Close();
}

// The same player records a delta would leave: player i joined at kBase + i seconds.
std::pair<Player, ServerPlayer> benchPlayer(int i) {
  std::string external = "STEAM_0:1:" + std::to_string(1000000 + i);
  std::string pid = PlayerIdFor(kServer, external);
  Time joined = kBase.AddNanos(int64_t{i} * 1'000'000'000);
  Player p;
  p.Id = pid;
  p.Game = "GMOD";
  p.ExternalId = external;
  p.LastKnownName = "Player " + std::to_string(i);
  p.Country = "Germany";
  p.CountryCode = "DE";
  p.ISP = "Deutsche Telekom AG";
  p.FirstSeenAt = p.LastSeenAt = p.CreatedAt = p.UpdatedAt = joined;
  ServerPlayer sp;
  sp.ServerId = kServer;
  sp.PlayerId = pid;
  sp.JoinCount = 1;
  sp.FirstJoinedAt = sp.LastJoinedAt = sp.LastSeenAt = sp.CreatedAt = sp.UpdatedAt = joined;
  return {p, sp};
}

ServerLog benchLog(int64_t i) {
  static const char kHex[] = "0123456789abcdef";
  ServerLog log;
  uint64_t x = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
  for (int k = 0; k < 16; ++k) log.Id.push_back(kHex[(x >> (k * 4)) & 0xF]);
  log.ServerId = kServer;
  log.Addon = "zeve-core";
  log.Source = "server";
  log.Category = i % 4 == 0 ? "admin" : "chat";
  log.Module = "bans";
  log.ModuleKey = "ban";
  log.Level = "info";
  log.Message = "Player STEAM_0:1:" + std::to_string(i % 5000) +
                " was kicked by an admin for spamming the chat (#" + std::to_string(i) + ")";
  log.ActorExternalId = "STEAM_0:1:4242";
  log.LoggedAt = kBase.AddNanos(i * 1'000'000);
  log.ExtraData = R"({"reason":"spam","duration":600})";
  log.CreatedAt = log.LoggedAt;
  return log;
}

const std::string& playersFixture() {
  static const std::string path = [] {
    std::string p = scratch().Dir("players-1m");
    std::fprintf(stderr, "store_bench: writing 1,000,000 players...\n");
    writeFixture(p, kFixtureRecords, [](int i, rocksdb::WriteBatch& b) {
      auto [player, sp] = benchPlayer(i);
      b.Put(PlayerKey(player.Id), *EncodePlayer(player));
      b.Put(ServerPlayerKey(kServer, player.Id), *EncodeServerPlayer(sp));
      b.Put(ServerPlayerIdxKey(kServer, sp.LastJoinedAt, player.Id), "1");
    });
    return p;
  }();
  return path;
}

const std::string& logsFixture() {
  static const std::string path = [] {
    std::string p = scratch().Dir("logs-1m");
    std::fprintf(stderr, "store_bench: writing 1,000,000 logs...\n");
    writeFixture(p, kFixtureRecords, [](int i, rocksdb::WriteBatch& b) {
      ServerLog log = benchLog(i);
      b.Put(*LogKey(log.ServerId, log.LoggedAt, log.Id), *EncodeServerLog(log));
    });
    return p;
  }();
  return path;
}

// Per-query latencies: median and 99th percentile of wall time, and the median of the thread's
// CPU time (what the wall time would be on an idle machine; the machine is shared).
class Latencies {
 public:
  void Start() {
    wall_ = Clock::now();
    cpu_ = threadCpu();
  }
  void Stop() {
    walls_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - wall_).count());
    cpus_.push_back((threadCpu() - cpu_) / 1e6);
  }
  void Report(benchmark::State& state) {
    if (walls_.empty()) return;
    std::sort(walls_.begin(), walls_.end());
    std::sort(cpus_.begin(), cpus_.end());
    state.counters["p50_ms"] = walls_[walls_.size() / 2];
    state.counters["p99_ms"] = walls_[walls_.size() * 99 / 100];
    state.counters["cpu_p50_ms"] = cpus_[cpus_.size() / 2];
  }

 private:
  static double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
  }
  Clock::time_point wall_;
  double cpu_ = 0;
  std::vector<double> walls_, cpus_;
};

// ---------------------------------------------------------------- deltas

void BM_Delta_Store(benchmark::State& state) {
  auto db = openStore(scratch().Dir("delta-store"));
  int64_t i = 0;
  for (auto _ : state) {
    BridgePlayerInfo info;
    info.ExternalId = "STEAM_0:1:" + std::to_string(i % 1000);
    info.Name = "Player";
    auto r = db->ApplyPlayersDelta(kServer, {info}, {}, kBase.AddNanos(i * 1000));
    if (!r) state.SkipWithError(r.error().message().c_str());
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  (void)db->Close();
}

// The same reads and writes in a bare optimistic transaction, values prepared beforehand.
void BM_Delta_RawTxn(benchmark::State& state) {
  auto db = openRaw(scratch().Dir("delta-raw"));
  std::vector<std::string> players, sps, pids;
  for (int k = 0; k < 1000; ++k) {
    auto [p, sp] = benchPlayer(k);
    pids.push_back(p.Id);
    players.push_back(*EncodePlayer(p));
    sps.push_back(*EncodeServerPlayer(sp));
  }
  rocksdb::WriteOptions wo;
  rocksdb::OptimisticTransactionOptions to;
  to.set_snapshot = true;
  std::unique_ptr<rocksdb::Transaction> txn;
  std::vector<int64_t> lastJoin(1000, 0);
  int64_t i = 0;
  std::string value;
  for (auto _ : state) {
    int k = static_cast<int>(i % 1000);
    txn.reset(db->BeginTransaction(wo, to, txn.release()));
    rocksdb::ReadOptions ro;
    ro.snapshot = txn->GetSnapshot();
    (void)txn->GetForUpdate(ro, PlayerKey(pids[k]), &value);
    (void)txn->GetForUpdate(ro, ServerPlayerKey(kServer, pids[k]), &value);
    (void)txn->Put(PlayerKey(pids[k]), players[k]);
    (void)txn->Put(ServerPlayerKey(kServer, pids[k]), sps[k]);
    if (lastJoin[k] != 0) (void)txn->Delete(ServerPlayerIdxKey(kServer, lastJoin[k], pids[k]));
    lastJoin[k] = kBase.UnixNanos() + i * 1000;
    (void)txn->Put(ServerPlayerIdxKey(kServer, lastJoin[k], pids[k]), "1");
    auto s = txn->Commit();
    if (!s.ok()) state.SkipWithError(s.ToString().c_str());
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------- player listing

void BM_QueryPlayers_Store(benchmark::State& state) {
  auto db = openStore(playersFixture());
  const int64_t offset = state.range(0);
  Latencies lat;
  for (auto _ : state) {
    lat.Start();
    auto rows = db->QueryPlayers(kServer, 50, offset);
    lat.Stop();
    if (!rows || rows->size() != 50) state.SkipWithError("short page");
    benchmark::DoNotOptimize(rows);
  }
  lat.Report(state);
  (void)db->Close();
}

// The bare index walk: offset + limit entries newest first, a get of the per-server record for
// each, a get of the player for each returned row; no decoding.
void BM_QueryPlayers_Raw(benchmark::State& state) {
  auto db = openRaw(playersFixture());
  const int64_t offset = state.range(0);
  const std::string prefix = ServerPlayerIdxPrefix(kServer);
  std::string upper = prefix;
  upper.back() = static_cast<char>(upper.back() + 1);
  Latencies lat;
  for (auto _ : state) {
    lat.Start();
    const rocksdb::Snapshot* snap = db->GetSnapshot();
    rocksdb::ReadOptions ro;
    ro.snapshot = snap;
    rocksdb::Slice lo(prefix), hi(upper);
    ro.iterate_lower_bound = &lo;
    ro.iterate_upper_bound = &hi;
    std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(ro));
    rocksdb::ReadOptions get;
    get.snapshot = snap;
    std::string sp, player;
    int64_t seen = 0, rows = 0;
    for (it->SeekToLast(); it->Valid() && rows < 50; it->Prev()) {
      std::string_view key = it->key().ToStringView();
      std::string pid(key.substr(key.rfind(':') + 1));
      (void)db->Get(get, ServerPlayerKey(kServer, pid), &sp);
      if (seen++ < offset) continue;
      (void)db->Get(get, PlayerKey(pid), &player);
      ++rows;
    }
    it.reset();
    db->ReleaseSnapshot(snap);
    lat.Stop();
    benchmark::DoNotOptimize(rows);
  }
  lat.Report(state);
}

// ---------------------------------------------------------------- log listing

void BM_QueryLogs_Store(benchmark::State& state) {
  auto db = openStore(logsFixture());
  Latencies lat;
  for (auto _ : state) {
    lat.Start();
    auto rows = db->QueryLogs(kServer, 51, 0, "", "", "");
    lat.Stop();
    if (!rows || rows->size() != 51) state.SkipWithError("short page");
    benchmark::DoNotOptimize(rows);
  }
  lat.Report(state);
  (void)db->Close();
}

void BM_QueryLogs_Raw(benchmark::State& state) {
  auto db = openRaw(logsFixture());
  const std::string prefix = LogPrefix(kServer);
  std::string upper = prefix;
  upper.back() = static_cast<char>(upper.back() + 1);
  Latencies lat;
  for (auto _ : state) {
    lat.Start();
    const rocksdb::Snapshot* snap = db->GetSnapshot();
    rocksdb::ReadOptions ro;
    ro.snapshot = snap;
    rocksdb::Slice lo(prefix), hi(upper);
    ro.iterate_lower_bound = &lo;
    ro.iterate_upper_bound = &hi;
    std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(ro));
    std::vector<std::string> values;
    for (it->SeekToLast(); it->Valid() && values.size() < 51; it->Prev()) {
      values.push_back(it->value().ToString());
    }
    it.reset();
    db->ReleaseSnapshot(snap);
    lat.Stop();
    benchmark::DoNotOptimize(values);
  }
  lat.Report(state);
}

// ---------------------------------------------------------------- log writer

constexpr int64_t kWriterRecords = 100'000;

// Each round writes into a fresh store (opened and closed outside the timing) so both sides see
// the same empty memtable and no flush or compaction of earlier rounds.
// From InsertServerLog until every record is committed; a refused offer (queue full) is
// offered again after a short pause, as a bridge client retries after back-pressure.
void BM_LogWriter_Store(benchmark::State& state) {
  std::vector<ServerLog> logs;
  for (int64_t i = 0; i < kWriterRecords; ++i) logs.push_back(benchLog(i));
  int64_t refused = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = openStore(scratch().Dir("writer-store"));
    ::sync();  // earlier rounds' writeback must not slow this one
    state.ResumeTiming();
    for (const auto& log : logs) {
      while (!db::testing::InsertServerLog(*db, log)) {
        ++refused;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    if (!db->FlushLogs()) state.SkipWithError("flush failed");
    state.PauseTiming();
    (void)db->Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kWriterRecords);
  state.counters["refused_per_round"] =
      static_cast<double>(refused) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// The same keys and values, encoded beforehand, written in batches of 1000.
void BM_LogWriter_RawBatch(benchmark::State& state) {
  std::vector<std::pair<std::string, std::string>> encoded;
  for (int64_t i = 0; i < kWriterRecords; ++i) {
    ServerLog log = benchLog(i);
    encoded.emplace_back(*LogKey(log.ServerId, log.LoggedAt, log.Id), *EncodeServerLog(log));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto db = openRaw(scratch().Dir("writer-raw"));
    ::sync();
    state.ResumeTiming();
    rocksdb::WriteBatch batch;
    for (size_t i = 0; i < encoded.size(); ++i) {
      batch.Put(encoded[i].first, encoded[i].second);
      if (batch.Count() == 1000 || i + 1 == encoded.size()) {
        auto s = db->Write(rocksdb::WriteOptions(), &batch);
        if (!s.ok()) state.SkipWithError(s.ToString().c_str());
        batch.Clear();
      }
    }
    state.PauseTiming();
    db->Close();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kWriterRecords);
}

BENCHMARK(BM_Delta_RawTxn)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Delta_Store)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_QueryPlayers_Raw)->Arg(0)->Arg(10000)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_QueryPlayers_Store)->Arg(0)->Arg(10000)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_QueryLogs_Raw)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_QueryLogs_Store)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LogWriter_RawBatch)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogWriter_Store)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
