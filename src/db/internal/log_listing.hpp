// Log listing of one server, newest first, with optional category, module and text filters; and
// the matching count. Server ids are taken verbatim (callers pass the normalised form).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "util/error.hpp"

namespace rocksdb {
class OptimisticTransactionDB;
}

namespace zeve::db {

// Empty filters are off. Category and module match exactly; query matches a case-insensitive
// substring of the message.
struct LogFilter {
  std::string category;
  std::string module;
  std::string query;

  bool Any() const { return !category.empty() || !module.empty() || !query.empty(); }
};

// Matches records against one filter; the query is lower-cased once.
class LogMatcher {
 public:
  explicit LogMatcher(const LogFilter& filter);
  bool Matches(const ServerLog& log) const;
  const std::string& LoweredQuery() const { return loweredQuery_; }

 private:
  bool messageHolds(std::string_view message) const;

  const LogFilter& filter_;
  std::string loweredQuery_;
};

// Without filters the offset skips the server's records by key alone; with any filter on, the
// offset counts matching records only, so filtered pages follow one another without overlap.
Result<std::vector<LogRow>> QueryLogs(rocksdb::OptimisticTransactionDB* db,
                                      std::string_view serverId, int64_t limit, int64_t offset,
                                      const LogFilter& filter);
// Without filters the server's kept count (an unreadable record counts); with any filter on,
// fails with the decoding error of the first unreadable record it reads.
Result<int64_t> CountLogs(rocksdb::OptimisticTransactionDB* db, std::string_view serverId,
                          const LogFilter& filter);

}  // namespace zeve::db
