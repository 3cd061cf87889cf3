// Counts RocksDB's write stalls (writes delayed or stopped while compaction falls behind) into
// the node's metrics.
#pragma once

#include <rocksdb/listener.h>

#include "metrics/node_metrics.hpp"

namespace zeve::db {

class StallCounter final : public rocksdb::EventListener {
 public:
  void OnStallConditionsChanged(const rocksdb::WriteStallInfo& info) override {
    if (info.condition.prev == rocksdb::WriteStallCondition::kNormal &&
        info.condition.cur != rocksdb::WriteStallCondition::kNormal) {
      metrics::Node().storeWriteStalls.Add();
    }
  }
};

}  // namespace zeve::db
