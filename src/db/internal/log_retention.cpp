/*
 * Removes old logs and compacts the key ranges they filled, and runs a caller-supplied sweep
 * periodically with a cancel flag that, once set, stays set.
 */
#include "db/internal/log_retention.hpp"

#include <rocksdb/write_batch.h>

#include <algorithm>

#include "db/internal/log_removal.hpp"

namespace zeve::db {

Result<std::size_t> DeleteLogsBefore(RocksDB* db, LogSpace& space, const Time& cutoff,
                                     const Time& farAhead, std::atomic<bool>* canceled) {
  LogRemovalPlan plan;
  // exact stays false, so with a cutoff of 12:00:05.7 a record logged at 12:00:05.2 stays until a
  // later sweep.
  plan.cutoff = cutoff;
  plan.farAhead = farAhead;
  auto removed = RemoveLogs(db, space, plan);
  if (!removed) return Fail(removed.error());
  // Give the space back now rather than whenever compaction reaches those files; a failure here
  // leaves the records deleted all the same.
  rocksdb::CompactRangeOptions compact;
  // Lets automatic compactions run alongside this one.
  compact.exclusive_manual_compaction = false;
  compact.canceled = canceled;
  for (const auto& [begin, end] : removed->ranges) {
    rocksdb::Slice b(begin), e(end);
    (void)db->CompactRange(compact, &b, &e);
    // Cancelling skips only the remaining compactions; the records are already deleted.
    if (canceled != nullptr && canceled->load()) break;
  }
  return removed->servers;
}

LogRetention::LogRetention(std::chrono::nanoseconds period, SweepFn sweep)
    : period_(period), sweep_(std::move(sweep)) {
  task_ = std::make_unique<util::PeriodicTask>(IntervalFor(period_), [this](const util::StopSignal&) {
    sweep_(Time::NowUTC().AddNanos(-period_.count()), &canceled_);
  });
}

LogRetention::~LogRetention() { Stop(); }

void LogRetention::RequestStop() {
  // Set before the task is stopped, so that a sweep watching the flag can end early and shorten
  // the join in Stop.
  canceled_.store(true);
  if (task_) task_->RequestStop();
}

void LogRetention::Stop() {
  RequestStop();
  if (task_) task_->Stop();
}

std::chrono::milliseconds LogRetention::IntervalFor(std::chrono::nanoseconds period) {
  using namespace std::chrono;
  // A 20 s period gives 5 s; one hour gives 15 minutes, cut to 10.
  return std::clamp(duration_cast<milliseconds>(period / 4), milliseconds(seconds(1)),
                    milliseconds(minutes(10)));
}

}  // namespace zeve::db
