// Watches RocksDB for the moment it stops taking writes (a background error: the disk is full,
// the process is out of descriptors) and brings it back with DB::Resume as soon as the cause
// clears, so the node writes again without a restart. Each change is reported once.
#pragma once

#include <rocksdb/db.h>
#include <rocksdb/listener.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "util/error.hpp"

namespace zeve::db {

struct StoreHealthOptions {
  // Resume is tried after this, doubling up to maxBackoff while it keeps failing.
  std::chrono::milliseconds backoff{100};
  std::chrono::milliseconds maxBackoff{5000};
};

class StoreHealth final : public rocksdb::EventListener {
 public:
  // Told once when the store stops taking writes (with its error) and once when it takes them
  // again (with no error).
  using Reporter = std::function<void(const Status& state)>;

  explicit StoreHealth(StoreHealthOptions options = {});
  ~StoreHealth() override;

  // Starts watching the opened store; Stop must come before the store closes.
  void Start(rocksdb::DB* db, Reporter report);
  // Wakes the watcher's wait and joins it; a Resume under way finishes first.
  void Stop();

  // The store's error while it refuses writes.
  Status Check() const;

  const char* Name() const override { return "zeve.StoreHealth"; }
  void OnBackgroundError(rocksdb::BackgroundErrorReason reason, rocksdb::Status* error) override;
  void OnErrorRecoveryBegin(rocksdb::BackgroundErrorReason reason, rocksdb::Status error,
                            bool* autoRecovery) override;
  void OnErrorRecoveryEnd(const rocksdb::BackgroundErrorRecoveryInfo& info) override;

 private:
  void run();
  bool waitFor(std::chrono::milliseconds d);  // false once stopping

  const StoreHealthOptions options_;
  rocksdb::DB* db_ = nullptr;
  Reporter report_;

  mutable std::mutex mu_;
  // Not a stop-token wait: see util/stop_signal.hpp for why the runtime's one can hang.
  std::condition_variable changed_;
  std::optional<std::string> error_;  // set while the store refuses writes
  uint64_t errors_ = 0;               // background errors seen; tells a new one from the old
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zeve::db
