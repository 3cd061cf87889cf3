// Copies of the store for backups, and a store directory read by a process other than the node
// (backups, exports): a checkpoint of a store nobody holds, a summary of what a store holds, and
// a reader that follows a running node's files without taking its lock or writing in its
// directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/log_scan.hpp"
#include "util/error.hpp"

namespace rocksdb {
class DB;
}

namespace zeve::db {

// What a store holds for one game server: its log records and per-server player records.
struct ServerCounts {
  std::string serverId;
  int64_t logs = 0;
  int64_t players = 0;
};

// Opens the store at path (which no process may hold), writes a checkpoint of it into dir (which
// must not exist yet) and closes it: hard links to its table files where the file system allows,
// copies otherwise. The store's write-ahead log is flushed into a table first, as a start and
// stop of the node would.
Status CheckpointStoreAt(const std::string& path, const std::string& dir);

// A store directory opened for reading only, as a secondary instance, whether or not a running
// node holds it: it sees what had been written (the write-ahead log included) when the reader was
// opened, and keeps every table file it needs open, so a node's compactions cannot pull one away.
// Nothing is written into the store's directory.
class StoreReader {
 public:
  ~StoreReader();
  StoreReader(const StoreReader&) = delete;
  StoreReader& operator=(const StoreReader&) = delete;

  // scratchDir is where the secondary instance may keep files of its own; it must exist.
  static Result<std::unique_ptr<StoreReader>> Open(const std::string& path,
                                                   const std::string& scratchDir);

  // The server's logs (id verbatim) oldest first; see ScanServerLogs.
  Status ScanLogs(std::string_view serverId, const LogScanFilter& filter,
                  const LogVisitor& visit);
  // Every server that has logs or player records, in id order.
  Result<std::vector<ServerCounts>> CountServers();

 private:
  explicit StoreReader(std::unique_ptr<rocksdb::DB> db);
  std::unique_ptr<rocksdb::DB> db_;
};

}  // namespace zeve::db
