// The store facade: one RocksDB directory holding players, per-server statistics and their
// index, server logs and migrated samples; owns the log writer and the index rebuilds. Shared by
// every request thread; each operation runs in its own snapshot, transaction or write batch.
#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/log_scan.hpp"
#include "db/records.hpp"
#include "util/error.hpp"
#include "util/task_list.hpp"
#include "util/time.hpp"

namespace rocksdb {
class OptimisticTransactionDB;
}

namespace zeve::db {

class LogWriter;
class IndexRebuilder;
class StoreHealth;
class LogRetention;
class LogSpace;
struct OpenOptions;
namespace detail {
struct DatabaseTestAccess;
}

// Told once whether a log record was stored (see Database::WriteServerLog).
using LogWritten = std::move_only_function<void(const Status&)>;

// Told about failures that no caller sees (a log batch given up after its retries): the
// operation that failed and why.
using ErrorReporter = std::function<void(std::string_view operation, const Error& error)>;

// Operation names given to the ErrorReporter: a log batch that could not be written (it is kept
// and retried), and the store refusing writes after a background error (it is resumed as soon as
// the cause clears). Each is reported once per failure, not once per request.
inline constexpr std::string_view kFlushLogsOperation = "flush server logs";
inline constexpr std::string_view kStoreWritesOperation = "store writes";
inline constexpr std::string_view kLogRetentionOperation = "delete old server logs";
inline constexpr std::string_view kImportPastRetentionOperation = "import server logs";

class Database {
 public:
  ~Database();  // closes the store if Close was not called
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& Path() const { return path_; }

  // Writes any missing collection marker in one transaction; a marked store is left unchanged.
  Status Migrate();
  // Refuses new work, writes every log record accepted before, stops index rebuilds at their
  // next chunk and waits for them, then closes RocksDB. A second call fails with errc::kClosed.
  Status Close();
  // Where failures of background work are reported (besides a console line).
  void SetErrorReporter(ErrorReporter reporter);

  // Queues one complete log record for the log writer without blocking and tells written exactly
  // once whether it was stored: at once (on the calling thread) with the refusal ("log queue
  // full", code kLogQueueFull, when 5000 records or 32 MiB wait; the store's error, code
  // kStoreFailing, while it refuses writes; "database is closed", errc::kClosed, once Close has
  // begun), or later from the log writer, with no
  // error once the record is in RocksDB's write-ahead log (so it survives the process being killed)
  // or with the store's error when its write failed (the writer keeps it and tries again, but
  // nobody was told it is stored). written must only hand the result on, never block.
  void WriteServerLog(const ServerLog& log, LogWritten written);
  // The refusal WriteServerLog would give now for a record of at least this many bytes,
  // without building or queuing anything; no error when it would be queued.
  Status CheckLogRoom(size_t bytes);
  // Waits until every log record accepted before the call has been written (or given up).
  Status FlushLogs();
  // Log records (and their bytes) accepted and not yet written; zero once closed.
  struct LogQueueDepth {
    std::size_t records = 0;
    std::size_t bytes = 0;
  };
  LogQueueDepth LogQueue();
  // Bytes of the store's files.
  std::uint64_t SizeOnDisk() const;
  // What the store holds in memory: its memtables (the one being filled, those waiting for their
  // flush and the flushed ones kept for the optimistic transactions' checks), the table readers'
  // index and filter blocks, and the block cache. Zeros once closed.
  struct MemoryUse {
    std::uint64_t memtables = 0;
    std::uint64_t tableReaders = 0;
    std::uint64_t blockCache = 0;
  };
  MemoryUse Memory();

  // Folds one delta (joins, then leaves) into the store in one transaction. Error "missing
  // serverID" for a blank server id; a conflicting commit is rerun, then errc::kConflict.
  Result<DeltaCounts> ApplyPlayersDelta(std::string_view serverId,
                                        const std::vector<BridgePlayerInfo>& joined,
                                        const std::vector<std::string>& left, const Time& now);

  // Players of a server (trimmed, lower-cased here), most recent join first.
  Result<std::vector<PlayerRow>> QueryPlayers(std::string_view serverId, int64_t limit,
                                              int64_t offset);
  // Per-server records stored under the server id exactly as given.
  Result<int64_t> CountPlayers(std::string_view serverId);
  // Logs of a server (id verbatim), newest first; with a filter on, the offset counts matches.
  Result<std::vector<LogRow>> QueryLogs(std::string_view serverId, int64_t limit, int64_t offset,
                                        std::string_view category, std::string_view module,
                                        std::string_view query);
  Result<int64_t> CountLogs(std::string_view serverId, std::string_view category,
                            std::string_view module, std::string_view query);

  // The server's logs (id verbatim) oldest first, matching filter, each handed to visit in turn
  // from one consistent view; see ScanServerLogs.
  Status ScanLogs(std::string_view serverId, const LogScanFilter& filter, const LogVisitor& visit);
  // Writes a consistent copy of the store into dir, which must not exist yet: hard links to its
  // table files where the file system allows, copies otherwise. The memtable is flushed first;
  // writes go on meanwhile, and what was acknowledged before the call is in the copy.
  Status Checkpoint(const std::string& dir);

  Status UpsertMigratedPlayers(const std::vector<MigrationPlayerRow>& rows);
  Status UpsertMigratedLogs(const std::vector<MigrationLogRow>& rows);
  Status InsertUptimeSample(const boost::json::object& sample);
  Status InsertPlayerCountSample(const boost::json::object& sample);
  // Deletes log records logged strictly before the RFC 3339 cutoff.
  Status CleanupOldData(std::string_view cutoff);
  // How many of these rows the retention sweep will remove at once: their log time lies before
  // now less the retention period (0 without a retention).
  int64_t RowsPastRetention(const std::vector<MigrationLogRow>& rows) const;

  // Blocks until no background index rebuild is running (for tools and tests).
  void WaitForIndexRebuilds();

 private:
  friend struct detail::DatabaseTestAccess;  // the test hooks of db/testing.hpp
  friend Result<std::unique_ptr<Database>> OpenDatabase(const std::string& path,
                                                        const OpenOptions& options);
  Database(std::string path, std::unique_ptr<rocksdb::OptimisticTransactionDB> db,
           std::shared_ptr<StoreHealth> health);

  void startBackgroundWork(const OpenOptions& options);
  Status offerLog(const ServerLog& log, LogWritten written);
  void report(std::string_view operation, const Error& error);
  Status closeStore();

  const std::string path_;
  std::unique_ptr<rocksdb::OptimisticTransactionDB> db_;
  std::shared_ptr<StoreHealth> health_;  // also among RocksDB's listeners
  std::unique_ptr<LogWriter> logWriter_;
  std::unique_ptr<IndexRebuilder> rebuilder_;
  std::unique_ptr<LogRetention> retention_;  // only with a retention period
  util::TaskList tasks_;  // the work above, stopped by Close in reverse order of start
  std::chrono::nanoseconds logRetention_{0};
  // Held by every writer of log records while it writes records with their block summaries.
  std::unique_ptr<LogSpace> logSpace_;

  // Held shared by every operation, exclusively by Close while it marks the store closed, so no
  // operation is under way on a store being closed.
  std::shared_mutex gate_;
  bool closed_ = false;

  std::mutex reporterMu_;
  ErrorReporter reporter_;
};

// Creates the directory (0755, with parents), opens RocksDB there, starts the log writer and
// marks the collections. Errors: "failed to create database directory: ...", "failed to open
// RocksDB database: ...", "failed to migrate database: ...". The store is not encrypted (the
// configuration's encryption key has no effect).
Result<std::unique_ptr<Database>> NewDatabase(const std::string& path);
// The same, removing server logs older than logRetention in the background (zero keeps them).
Result<std::unique_ptr<Database>> NewDatabase(const std::string& path,
                                              std::chrono::nanoseconds logRetention);

// Opens the store at path read-only and closes it again: no lock taken, no file written. Its
// error when the directory holds no readable store.
Status CheckStoreOpens(const std::string& path);

}  // namespace zeve::db
