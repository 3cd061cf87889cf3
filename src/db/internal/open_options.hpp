// What a caller may change about how the store is opened: the file system RocksDB runs on (tests
// put one there that fails on demand), the log writer's limits and the recovery pace.
#pragma once

#include <rocksdb/env.h>

#include <chrono>
#include <memory>
#include <string>

#include "db/internal/log_writer.hpp"
#include "db/internal/store_health.hpp"
#include "util/error.hpp"

namespace zeve::db {

struct OpenOptions {
  rocksdb::Env* env = nullptr;  // nullptr: the default environment
  LogWriterOptions log{};
  StoreHealthOptions health{};
  // Server logs older than this are removed in the background; zero keeps them all.
  std::chrono::nanoseconds logRetention{0};
};

class Database;

// NewDatabase with these options (the store's own tests and benchmarks).
Result<std::unique_ptr<Database>> OpenDatabase(const std::string& path,
                                               const OpenOptions& options);

}  // namespace zeve::db
