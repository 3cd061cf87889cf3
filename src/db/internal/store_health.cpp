#include "db/internal/store_health.hpp"

#include <algorithm>

namespace zeve::db {

StoreHealth::StoreHealth(StoreHealthOptions options) : options_(options) {}

StoreHealth::~StoreHealth() { Stop(); }

void StoreHealth::Start(rocksdb::DB* db, Reporter report) {
  db_ = db;
  report_ = std::move(report);
  thread_ = std::thread([this] { run(); });
}

void StoreHealth::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Status StoreHealth::Check() const {
  std::lock_guard lock(mu_);
  if (error_) return Fail(*error_, errc::kStoreFailing);
  return {};
}

void StoreHealth::OnBackgroundError(rocksdb::BackgroundErrorReason /*reason*/,
                                    rocksdb::Status* error) {
  if (error == nullptr || error->ok()) return;
  // RocksDB rates an I/O error outside its retry rules (a WAL that cannot be opened for want of
  // descriptors) as fatal, which Resume refuses to clear. Such errors pass once the disk or the
  // descriptor table has room again, so they are kept at "hard": the store stops taking writes
  // and Resume flushes the memtables to new files. Corruption stays fatal.
  if (error->IsIOError() && error->severity() == rocksdb::Status::Severity::kFatalError) {
    *error = rocksdb::Status(*error, rocksdb::Status::Severity::kHardError);
  }
  {
    std::lock_guard lock(mu_);
    error_ = error->ToString();
    ++errors_;
  }
  changed_.notify_all();
}

void StoreHealth::OnErrorRecoveryBegin(rocksdb::BackgroundErrorReason /*reason*/,
                                       rocksdb::Status /*error*/, bool* autoRecovery) {
  // RocksDB's own recovery from a full disk waits for free space beyond a reserve sized for its
  // largest flush, which a small disk never has; Resume from our thread takes over.
  *autoRecovery = false;
}

void StoreHealth::OnErrorRecoveryEnd(const rocksdb::BackgroundErrorRecoveryInfo& info) {
  if (!info.new_bg_error.ok()) return;
  {
    std::lock_guard lock(mu_);
    error_.reset();
  }
  changed_.notify_all();
}

bool StoreHealth::waitFor(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !changed_.wait_for(lock, d, [&] { return stopping_; });
}

void StoreHealth::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || error_.has_value(); });
    if (stopping_) return;
    const std::string failure = *error_;
    lock.unlock();
    if (report_) report_(Fail(failure, errc::kStoreFailing));

    auto backoff = options_.backoff;
    bool healthy = false;
    while (!healthy) {
      if (!waitFor(backoff)) return;
      backoff = std::min(backoff * 2, options_.maxBackoff);
      uint64_t seen;
      {
        std::lock_guard guard(mu_);
        if (!error_) break;  // RocksDB recovered by itself
        seen = errors_;
      }
      // Resume is the base store's: the transaction layer above it does not pass it on.
      rocksdb::Status resumed = db_->GetRootDB()->Resume();
      std::lock_guard guard(mu_);
      // A background error that came during the attempt is not cleared by it.
      if (resumed.ok() && errors_ == seen) error_.reset();
      healthy = !error_.has_value();
    }
    if (report_) report_({});
    lock.lock();
  }
}

}  // namespace zeve::db
