// Shared by the store benchmarks: waiting for RocksDB's background work to end.
#pragma once

#include <rocksdb/db.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace zeve::bench {

// Waits until RocksDB has no flush running and no compaction pending or running: the settled
// state of a store that has been up for a while.
inline void Settle(rocksdb::DB* db, std::chrono::milliseconds poll) {
  for (;;) {
    uint64_t pending = 0, running = 0, flushes = 0;
    db->GetIntProperty("rocksdb.compaction-pending", &pending);
    db->GetIntProperty("rocksdb.num-running-compactions", &running);
    db->GetIntProperty("rocksdb.num-running-flushes", &flushes);
    if (pending == 0 && running == 0 && flushes == 0) return;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace zeve::bench
