// A forward scan of one server's logs, oldest first, with the listing's filters and a time
// window: what an export streams. One record at a time is held, whatever the server's size.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/records.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace rocksdb {
class DB;
}

namespace zeve::db {

// Empty texts and absent times are off. Category and module match exactly, query is a
// case-insensitive substring of the message (as in QueryLogs); since is inclusive, until
// exclusive.
struct LogScanFilter {
  std::string category;
  std::string module;
  std::string query;
  std::optional<Time> since;
  std::optional<Time> until;
};

// Given each matching record in turn; false stops the scan.
using LogVisitor = std::function<bool(const ServerLog&)>;

// The scan over an open store (the node's own or one opened for reading): the server id is
// taken verbatim, so a count of visited records equals CountLogs with the same filters. A record
// that cannot be decoded fails the scan, as it fails CountLogs.
Status ScanServerLogs(rocksdb::DB* db, std::string_view serverId, const LogScanFilter& filter,
                      const LogVisitor& visit);

}  // namespace zeve::db
