#include "db/database.hpp"

#include <rocksdb/options.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>

#include <cerrno>
#include <vector>

#include "db/internal/import.hpp"
#include "db/internal/index_rebuilder.hpp"
#include "db/internal/keys.hpp"
#include "db/internal/log_blocks.hpp"
#include "db/internal/log_listing.hpp"
#include "db/internal/log_retention.hpp"
#include "db/internal/log_writer.hpp"
#include "db/internal/open_options.hpp"
#include "db/internal/player_listing.hpp"
#include "db/internal/presence.hpp"
#include "db/internal/record_codec.hpp"
#include "db/internal/rocks.hpp"
#include "db/internal/stall_counter.hpp"
#include "db/internal/store_health.hpp"
#include "db/internal/store_options.hpp"
#include "db/internal/store_upgrade.hpp"
#include "db/internal/time_forms.hpp"
#include "metrics/node_metrics.hpp"
#include "util/console.hpp"
#include "util/files.hpp"
#include "util/heap.hpp"
#include "util/text.hpp"

namespace zeve::db {
namespace {

// An active memtable smaller than this is left to fill: flushing it would only add a small file
// for compaction to merge.
constexpr uint64_t kIdleFlushBytes = uint64_t{4} << 20;

// How far past the sweep's clock a log time may lie before the record ages by its receipt.
constexpr int64_t kFarAheadNanos = int64_t{24} * 3600 * 1'000'000'000;

// Flushes the active memtable once logs stopped arriving, so that its arena (up to the write
// buffer's 64 MB) is freed instead of held until the next burst fills it. Does not wait.
void flushIdleMemtable(RocksDB* db) {
  uint64_t active = 0;
  if (!db->GetIntProperty(rocksdb::DB::Properties::kCurSizeActiveMemTable, &active) ||
      active < kIdleFlushBytes) {
    return;
  }
  rocksdb::FlushOptions flush;
  flush.wait = false;
  flush.allow_write_stall = true;
  (void)db->Flush(flush);  // a failed flush is retried by RocksDB or reported by the store health
}

// Frees the memtables already flushed that RocksDB still holds for the optimistic transactions'
// conflict checks. It lets one go only from a write: the first write after the flush schedules the
// release and the next carries it out. Both delete a key that never holds a value, so they change
// nothing a reader sees.
void dropFlushedMemtables(RocksDB* db) {
  uint64_t all = 0;
  uint64_t unflushed = 0;
  if (!db->GetIntProperty(rocksdb::DB::Properties::kSizeAllMemTables, &all) ||
      !db->GetIntProperty(rocksdb::DB::Properties::kCurSizeAllMemTables, &unflushed) ||
      all <= unflushed) {
    return;
  }
  for (int write = 0; write < 2; ++write) {
    if (!db->Delete(rocksdb::WriteOptions(), std::string(kIdleWriteKey)).ok()) return;
  }
}

std::unexpected<Error> closedError() { return Fail("database is closed", errc::kClosed); }

}  // namespace

Result<std::unique_ptr<Database>> NewDatabase(const std::string& path) {
  return OpenDatabase(path, OpenOptions{});
}

Result<std::unique_ptr<Database>> NewDatabase(const std::string& path,
                                              std::chrono::nanoseconds logRetention) {
  OpenOptions options;
  options.logRetention = logRetention;
  return OpenDatabase(path, options);
}

Status CheckStoreOpens(const std::string& path) {
  rocksdb::Options options = StoreOptions();  // its diagnostic log goes to standard error
  options.create_if_missing = false;
  rocksdb::DB* raw = nullptr;
  rocksdb::Status s = rocksdb::DB::OpenForReadOnly(options, path, &raw);
  std::unique_ptr<rocksdb::DB> store(raw);
  if (!s.ok()) return Fail(FromStatus(s));
  return {};
}

Result<std::unique_ptr<Database>> OpenDatabase(const std::string& path,
                                               const OpenOptions& options) {
  // An empty path names no directory: refused here rather than by RocksDB.
  Status made =
      path.empty() ? Fail(files::SystemError("mkdir", path, ENOENT)) : files::MkdirAll(path, 0755);
  if (!made) return Fail("failed to create database directory", made.error());
  auto health = std::make_shared<StoreHealth>(options.health);
  rocksdb::Options rocksOptions = StoreOptions();
  if (options.env != nullptr) rocksOptions.env = options.env;
  rocksOptions.listeners.push_back(health);
  rocksOptions.listeners.push_back(std::make_shared<StallCounter>());
  rocksdb::OptimisticTransactionDBOptions occOptions;
  // A commit is validated under the lock of each key's bucket. RocksDB's default of a million
  // buckets is 40 MB of mutexes touched at open, for far more concurrent commits than the
  // store's few workers ever make.
  occOptions.occ_lock_buckets = 1 << 12;
  const std::vector<rocksdb::ColumnFamilyDescriptor> families{
      {rocksdb::kDefaultColumnFamilyName, rocksdb::ColumnFamilyOptions(rocksOptions)}};
  std::vector<rocksdb::ColumnFamilyHandle*> handles;
  rocksdb::OptimisticTransactionDB* raw = nullptr;
  rocksdb::Status opened = rocksdb::OptimisticTransactionDB::Open(
      rocksdb::DBOptions(rocksOptions), occOptions, path, families, &handles, &raw);
  if (!opened.ok()) return Fail("failed to open RocksDB database", FromStatus(opened));
  // The store reaches its one family through the database's own default handle.
  for (rocksdb::ColumnFamilyHandle* handle : handles) delete handle;
  if (auto s = UpgradeStore(raw, [](std::string_view line) { console::Log(line); }); !s) {
    (void)raw->Close();
    delete raw;
    return Fail("failed to migrate database", s.error());
  }

  std::unique_ptr<Database> db(new Database(
      path, std::unique_ptr<rocksdb::OptimisticTransactionDB>(raw), std::move(health)));
  db->startBackgroundWork(options);
  if (auto s = db->Migrate(); !s) {
    (void)db->Close();
    return Fail("failed to migrate database", s.error());
  }
  return db;
}

Database::Database(std::string path, std::unique_ptr<rocksdb::OptimisticTransactionDB> db,
                   std::shared_ptr<StoreHealth> health)
    : path_(std::move(path)),
      db_(std::move(db)),
      health_(std::move(health)),
      logSpace_(std::make_unique<LogSpace>()) {}

Database::~Database() {
  bool open;
  {
    std::shared_lock lock(gate_);
    open = !closed_;
  }
  if (open) (void)Close();
}

void Database::startBackgroundWork(const OpenOptions& options) {
  RocksDB* db = db_.get();
  LogSpace* space = logSpace_.get();
  // Stopped in the reverse order: retention and rebuilds first, then the writer drains what was
  // accepted, and the health watcher last, so that a store that recovers meanwhile still takes
  // the drain. The watcher's entry comes first although it starts after the writer it tells.
  tasks_.Add({"store health", {}, [this] { health_->Stop(); }});
  logWriter_ = std::make_unique<LogWriter>(
      [db, space](rocksdb::WriteBatch& batch, std::span<const LogNote> notes) -> Status {
        // The records and their blocks' summaries go in one write. Bridge log ids are random, so
        // every record is a new one.
        auto lock = space->Lock();
        LogBlockEditor blocks(db, *space);
        for (const LogNote& note : notes) {
          if (auto s = blocks.Added(note.key, note.marks); !s) return s;
        }
        batch.SetSavePoint();
        BatchWrites summaries(batch);
        Status added = blocks.WriteTo(summaries);
        rocksdb::Status s =
            added ? db->Write(rocksdb::WriteOptions(), &batch) : rocksdb::Status::OK();
        // The batch is written again after a failure, with summaries made anew then.
        if (!added || !s.ok()) (void)batch.RollbackToSavePoint();
        if (!added) return added;
        if (!s.ok()) return Fail(FromStatus(s));
        blocks.Committed();
        auto& figures = metrics::Node();
        figures.logWriterCommits.Add();
        figures.logWriterCommitEntries.Observe(batch.Count());
        figures.logWriterCommitBytes.Observe(static_cast<double>(batch.GetDataSize()));
        return {};
      },
      [this](size_t records, const Error& error) {
        report(kFlushLogsOperation,
               Error::Wrap("failed to write " + std::to_string(records) + " server log records",
                           error));
      },
      options.log,
      [](size_t records) {
        console::Log("database: " + std::to_string(records) +
                     " server log records written after their write had failed");
      },
      [db](bool first) {
        if (first) {
          flushIdleMemtable(db);
        } else {
          dropFlushedMemtables(db);  // the first report's flush has ended by now
        }
        heap::ReleaseFreeMemory();  // later also what the flush and its compactions freed
      });
  tasks_.Add({"log writer", {}, [this] { logWriter_->Stop(); }});
  // After the writer: a recovery tells it to retry its kept batch at once.
  health_->Start(db, [this](const Status& state) {
    if (state) {
      console::Log("database: writes succeed again");
      logWriter_->RetryNow();
    } else {
      report(kStoreWritesOperation,
             Error::Wrap("database refuses writes until it recovers", state.error()));
    }
  });
  rebuilder_ =
      std::make_unique<IndexRebuilder>([db](const std::string& serverId, const util::StopSignal& stop) {
        // A failed rebuild is dropped: the next listing that still finds no entry starts another.
        (void)RebuildPlayersIndex(db, serverId, stop);
      });
  tasks_.Add({"index rebuilds", [this] { rebuilder_->Stop(); }, [this] { rebuilder_->Wait(); }});
  logRetention_ = options.logRetention;
  if (options.logRetention.count() > 0) {
    const auto period = options.logRetention;
    retention_ = std::make_unique<LogRetention>(
        period, [this, db, space, period](const Time& cutoff, std::atomic<bool>* canceled) {
          // A record dated more than a day ahead of the sweep ages by the time it was received.
          Time farAhead = cutoff.AddNanos(period.count()).AddNanos(kFarAheadNanos);
          auto removed = DeleteLogsBefore(db, *space, cutoff, farAhead, canceled);
          if (!removed) report(kLogRetentionOperation, removed.error());
        });
    tasks_.Add({"log retention", [this] { retention_->RequestStop(); },
                [this] { retention_->Stop(); }});
  }
}

void Database::report(std::string_view operation, const Error& error) {
  console::Log(error.message());
  ErrorReporter reporter;
  {
    std::lock_guard lock(reporterMu_);
    reporter = reporter_;
  }
  if (reporter) reporter(operation, error);
}

void Database::SetErrorReporter(ErrorReporter reporter) {
  std::lock_guard lock(reporterMu_);
  reporter_ = std::move(reporter);
}

Status Database::Migrate() {
  std::shared_lock lock(gate_);
  if (closed_) return closedError();
  // Read from a snapshot and written without a conflict check: a marker's value is always "1",
  // so a concurrent writer can never make it wrong, and a check could only fail (right after
  // RocksDB recovered its log it has no history to check against and answers "try again").
  SnapshotReader reader(db_.get());
  rocksdb::WriteBatch missing;
  for (std::string_view name : kCollections) {
    std::string key = CollectionKey(name);
    auto stored = reader.Get(key);
    if (!stored) return Fail(stored.error());
    if (!*stored) missing.Put(key, std::string(kMarkerValue));
  }
  if (missing.Count() == 0) return {};
  rocksdb::Status s = db_->Write(rocksdb::WriteOptions(), &missing);
  if (!s.ok()) return Fail(FromStatus(s));
  return {};
}

Status Database::Close() {
  {
    std::unique_lock lock(gate_);
    if (closed_) return closedError();
    closed_ = true;
  }
  tasks_.Join();  // the health watcher last: no Resume may run on a closing store
  return closeStore();
}

Status Database::closeStore() {
  rocksdb::Status s = db_->Close();
  db_.reset();
  if (!s.ok()) return Fail(FromStatus(s));
  return {};
}

void Database::WriteServerLog(const ServerLog& log, LogWritten written) {
  (void)offerLog(log, std::move(written));
}

Status Database::offerLog(const ServerLog& log, LogWritten written) {
  auto refuse = [&written](Status refusal) {
    if (written) written(refusal);
    return refusal;
  };
  std::shared_lock lock(gate_);
  if (closed_) return refuse(closedError());
  if (auto healthy = health_->Check(); !healthy) return refuse(healthy);
  auto key = LogKey(log.ServerId, log.LoggedAt, log.Id);
  auto value = EncodeServerLog(log);
  // A record that cannot be encoded (a time outside the years 0..9999) can never be written; it
  // is dropped as if at its flush, and the caller sees what the queue would have told it.
  if (!key || !value) return refuse(logWriter_->CheckRoom());
  return logWriter_->Offer(*key, *value, std::move(written),
                           RecordMarks(log.Message, log.Category, log.Module));
}

Database::LogQueueDepth Database::LogQueue() {
  std::shared_lock lock(gate_);
  if (closed_) return {};
  auto depth = logWriter_->QueueDepth();
  return LogQueueDepth{depth.records, depth.bytes};
}

std::uint64_t Database::SizeOnDisk() const { return files::DirectorySize(path_); }

Database::MemoryUse Database::Memory() {
  std::shared_lock lock(gate_);
  if (closed_) return {};
  auto property = [this](const std::string& name) {
    uint64_t value = 0;
    return db_->GetIntProperty(name, &value) ? value : 0;
  };
  using Properties = rocksdb::DB::Properties;
  return MemoryUse{property(Properties::kSizeAllMemTables),
                   property(Properties::kEstimateTableReadersMem),
                   property(Properties::kBlockCacheUsage)};
}

Status Database::CheckLogRoom(size_t bytes) {
  std::shared_lock lock(gate_);
  if (closed_) return closedError();
  if (auto healthy = health_->Check(); !healthy) return healthy;
  return logWriter_->CheckRoom(bytes);
}

Status Database::FlushLogs() {
  std::shared_lock lock(gate_);
  if (closed_) return closedError();
  logWriter_->Flush();
  return {};
}

Result<DeltaCounts> Database::ApplyPlayersDelta(std::string_view serverId,
                                                const std::vector<BridgePlayerInfo>& joined,
                                                const std::vector<std::string>& left,
                                                const Time& now) {
  std::shared_lock lock(gate_);
  if (closed_) return closedError();
  return db::ApplyPlayersDelta(db_.get(), serverId, joined, left, now);
}

Result<std::vector<PlayerRow>> Database::QueryPlayers(std::string_view serverId, int64_t limit,
                                                      int64_t offset) {
  std::shared_lock lock(gate_);
  if (closed_) return closedError();
  return db::QueryPlayers(db_.get(), *rebuilder_, serverId, limit, offset);
}

Result<int64_t> Database::CountPlayers(std::string_view serverId) {
  std::shared_lock lock(gate_);
  if (closed_) return closedError();
  return db::CountPlayers(db_.get(), serverId);
}

Result<std::vector<LogRow>> Database::QueryLogs(std::string_view serverId, int64_t limit,
                                                int64_t offset, std::string_view category,
                                                std::string_view module, std::string_view query) {
  std::shared_lock lock(gate_);
  if (closed_) return closedError();
  LogFilter filter{std::string(category), std::string(module), std::string(query)};
  return db::QueryLogs(db_.get(), serverId, limit, offset, filter);
}

Result<int64_t> Database::CountLogs(std::string_view serverId, std::string_view category,
                                    std::string_view module, std::string_view query) {
  std::shared_lock lock(gate_);
  if (closed_) return closedError();
  LogFilter filter{std::string(category), std::string(module), std::string(query)};
  return db::CountLogs(db_.get(), serverId, filter);
}

Status Database::UpsertMigratedPlayers(const std::vector<MigrationPlayerRow>& rows) {
  std::shared_lock lock(gate_);
  if (closed_) return closedError();
  return db::UpsertMigratedPlayers(db_.get(), rows);
}

Status Database::UpsertMigratedLogs(const std::vector<MigrationLogRow>& rows) {
  std::shared_lock lock(gate_);
  if (closed_) return closedError();
  Status imported = db::UpsertMigratedLogs(db_.get(), *logSpace_, rows);
  if (!imported) return imported;
  if (int64_t past = RowsPastRetention(rows); past > 0) {
    report(kImportPastRetentionOperation,
           Error(std::to_string(past) + " of " + std::to_string(rows.size()) +
                 " imported server log rows are older than the log retention and will be "
                 "removed by its next sweep"));
  }
  return imported;
}

Status Database::InsertUptimeSample(const boost::json::object& sample) {
  std::shared_lock lock(gate_);
  if (closed_) return closedError();
  return InsertSample(db_.get(), SampleKind::kUptime, sample);
}

Status Database::InsertPlayerCountSample(const boost::json::object& sample) {
  std::shared_lock lock(gate_);
  if (closed_) return closedError();
  return InsertSample(db_.get(), SampleKind::kPlayerCount, sample);
}

Status Database::CleanupOldData(std::string_view cutoff) {
  std::shared_lock lock(gate_);
  if (closed_) return closedError();
  return db::CleanupOldData(db_.get(), *logSpace_, cutoff);
}

int64_t Database::RowsPastRetention(const std::vector<MigrationLogRow>& rows) const {
  if (logRetention_.count() <= 0) return 0;
  const Time cutoff = Time::NowUTC().AddNanos(-logRetention_.count());
  int64_t past = 0;
  for (const MigrationLogRow& row : rows) {
    if (text::NormalizeServerId(row.ServerId).empty() || text::TrimSpace(row.Id).empty()) continue;
    Time loggedAt = ParseTimeRFC3339(row.LoggedAt);
    if (!loggedAt.IsZero() && loggedAt < cutoff) ++past;
  }
  return past;
}

void Database::WaitForIndexRebuilds() { rebuilder_->Wait(); }

}  // namespace zeve::db
