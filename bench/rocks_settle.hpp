// Shared by the store benchmarks: waiting for RocksDB's background work to end.
#pragma once

#include <rocksdb/db.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace zeve::bench {

// Waits until RocksDB has no flush running and no compaction pending or running: the settled
// state of a store that has been up for a while. A compaction still reported pending after a
// second with nothing running is one RocksDB chose not to start (universal compaction reports
// one for sorted runs it will not merge yet), and counts as settled.
inline void Settle(rocksdb::DB* db, std::chrono::milliseconds poll) {
  auto idleSince = std::chrono::steady_clock::now();
  for (;;) {
    uint64_t pending = 0, running = 0, flushes = 0;
    db->GetIntProperty("rocksdb.compaction-pending", &pending);
    db->GetIntProperty("rocksdb.num-running-compactions", &running);
    db->GetIntProperty("rocksdb.num-running-flushes", &flushes);
    const auto now = std::chrono::steady_clock::now();
    if (running != 0 || flushes != 0) idleSince = now;
    if (pending == 0 && running == 0 && flushes == 0) return;
    if (now - idleSince >= std::chrono::seconds(1)) return;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace zeve::bench
