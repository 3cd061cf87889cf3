#include "db/internal/log_writer.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace zeve::db {
namespace {

rocksdb::Slice slice(std::string_view s) { return rocksdb::Slice(s.data(), s.size()); }

// A written batch is kept for reuse only while its buffer is small: one oversized record must not
// pin its memory for good.
constexpr size_t kSpareBatchBytes = size_t{4} << 20;

void tell(std::vector<LogWritten>& written, const Status& result) {
  for (LogWritten& w : written) {
    if (w) w(result);
  }
  written.clear();
}

}  // namespace

LogWriter::LogWriter(Sink sink, FailureReporter reportFailure, LogWriterOptions options,
                     RecoveryReporter reportRecovery, IdleReporter reportIdle)
    : sink_(std::move(sink)),
      reportFailure_(std::move(reportFailure)),
      reportRecovery_(std::move(reportRecovery)),
      reportIdle_(std::move(reportIdle)),
      options_(options) {
  thread_ = std::thread([this] { run(); });
}

LogWriter::~LogWriter() { Stop(); }

Status LogWriter::roomLocked(size_t bytes) const {
  if (stopping_) return Fail("database is closed", errc::kClosed);
  if (failing_) return Fail(*failing_);
  if (queued_ >= options_.queueCapacity ||
      (heldBytes_ > 0 && heldBytes_ + bytes > options_.queueByteCapacity)) {
    return Fail("log queue full", errc::kLogQueueFull);
  }
  return {};
}

Status LogWriter::CheckRoom(size_t bytes) {
  std::lock_guard lock(mu_);
  return roomLocked(bytes);
}

Status LogWriter::Offer(std::string_view key, std::string_view value, LogWritten written,
                        std::vector<LogMark> marks) {
  Status queued = enqueue(key, value, written, marks);
  if (!queued && written) written(queued);
  return queued;
}

Status LogWriter::enqueue(std::string_view key, std::string_view value, LogWritten& written,
                          std::vector<LogMark>& marks) {
  // The marks (at most four bytes per byte of message, usually far fewer) are not counted: the
  // byte bound keeps its meaning of keys and values waiting.
  const size_t bytes = key.size() + value.size();
  std::unique_lock lock(mu_);
  if (auto room = roomLocked(bytes); !room) return room;
  if (pending_.empty() || pending_.back().count >= options_.batchSize) {
    if (spare_.empty()) {
      pending_.emplace_back();
    } else {
      pending_.push_back(std::move(spare_.back()));
      spare_.pop_back();
    }
  }
  Pending& last = pending_.back();
  if (!last.batch.Put(slice(key), slice(value)).ok()) {
    // The batch refused the record (it only does so past its size limit); nothing was queued.
    return Fail("log record too large", errc::kInvalid);
  }
  ++last.count;
  last.bytes += bytes;
  last.written.push_back(std::move(written));
  last.notes.push_back(LogNote{std::string(key), std::move(marks)});
  ++queued_;
  heldBytes_ += bytes;
  ++accepted_;
  const bool wakeWriter = writerWaiting_;
  writerWaiting_ = false;  // one wake-up is enough
  lock.unlock();
  // Woken after the lock is released, so that the writer does not wake only to wait for it.
  if (wakeWriter) wake_.notify_one();
  return {};
}

LogWriter::Depth LogWriter::QueueDepth() {
  std::lock_guard lock(mu_);
  return Depth{static_cast<size_t>(accepted_ - finished_), heldBytes_};
}

void LogWriter::Flush() {
  std::unique_lock lock(mu_);
  uint64_t target = accepted_;
  if (finished_ >= target) return;
  if (target > flushTarget_) flushTarget_ = target;
  wake_.notify_one();
  flushed_.wait(lock, [&] { return finished_ >= target; });
}

void LogWriter::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void LogWriter::HoldForTesting(bool hold) {
  std::lock_guard lock(mu_);
  held_ = hold;
  wake_.notify_one();
}

void LogWriter::run() {
  std::unique_lock lock(mu_);
  // The last write's end or idle report, once something was written.
  std::optional<std::chrono::steady_clock::time_point> wroteAt;
  bool reportedIdle = false;  // in the present idle spell
  for (;;) {
    writerWaiting_ = true;
    wake_.wait_for(lock, options_.flushInterval,
                   [&] { return stopping_ || (!held_ && !pending_.empty()); });
    writerWaiting_ = false;
    if (pending_.empty() || (held_ && !stopping_)) {
      if (stopping_) break;
      const auto now = std::chrono::steady_clock::now();
      if (wroteAt && now - *wroteAt >= options_.idleAfter) {
        const bool first = !reportedIdle;
        reportedIdle = true;
        wroteAt = now;
        if (reportIdle_) {
          lock.unlock();
          reportIdle_(first);
          lock.lock();
        }
      }
      continue;
    }
    // Everything that arrived while the previous write ran goes in this one.
    Pending batch = std::move(pending_.front());
    pending_.pop_front();
    queued_ -= batch.count;
    lock.unlock();
    writeUntilStored(batch);
    wroteAt = std::chrono::steady_clock::now();
    reportedIdle = false;
    lock.lock();
    finished_ += batch.count;
    heldBytes_ -= batch.bytes;
    const bool keep = spare_.size() < 2 && batch.batch.GetDataSize() <= kSpareBatchBytes;
    batch.batch.Clear();
    batch.notes.clear();
    batch.count = 0;
    batch.bytes = 0;
    if (keep) spare_.push_back(std::move(batch));
    flushed_.notify_all();
  }
  flushed_.notify_all();
}

void LogWriter::RetryNow() {
  std::lock_guard lock(mu_);
  retryNow_ = true;
  wake_.notify_all();
}

bool LogWriter::waitBackoff(std::chrono::milliseconds backoff) {
  // Stopping does not cut it short: the store may be about to recover, and the batch in hand
  // is worth the few waits before the writer gives up on it.
  std::unique_lock lock(mu_);
  wake_.wait_for(lock, backoff, [&] { return retryNow_; });
  retryNow_ = false;
  return stopping_;
}

bool LogWriter::writeUntilStored(Pending& pending) {
  Status s = sink_(pending.batch, pending.notes);
  if (s) {
    tell(pending.written, s);
    return true;
  }
  // Nobody is told "stored" for this batch: its callers hear the error now, and the batch is
  // kept and written once the store takes writes again. New records are refused meanwhile.
  // Records queued behind it wait for it, so their callers are answered now too.
  std::vector<LogWritten> waiting = std::move(pending.written);
  bool firstFailure;
  {
    std::lock_guard lock(mu_);
    firstFailure = !failing_.has_value();
    failing_ = s.error();
    for (Pending& queued : pending_) {
      for (LogWritten& w : queued.written) waiting.push_back(std::move(w));
      queued.written.clear();
    }
  }
  tell(waiting, s);
  if (firstFailure && reportFailure_) reportFailure_(pending.count, s.error());

  auto backoff = options_.retryBackoff;
  int stopTries = 0;
  for (;;) {
    bool stopping = waitBackoff(backoff);
    backoff = std::min(backoff * 2, options_.maxRetryBackoff);
    s = sink_(pending.batch, pending.notes);
    if (s) break;
    {
      std::lock_guard lock(mu_);
      failing_ = s.error();
    }
    if (stopping && ++stopTries >= options_.stopAttempts) {
      if (reportFailure_) reportFailure_(pending.count, s.error());
      return false;
    }
  }
  {
    std::lock_guard lock(mu_);
    failing_.reset();
  }
  if (reportRecovery_) reportRecovery_(pending.count);
  return true;
}

}  // namespace zeve::db
