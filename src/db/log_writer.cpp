/*
 * Gathers records into batches under one mutex and hands them to the sink from a single thread.
 * Offer fills the newest batch while run takes the oldest and writes it with the lock released, so
 * a slow store does not hold up Offer. The totals accepted_ and finished_ only grow; Flush notes
 * the first and waits for the second to reach it.
 */
#include "db/log_writer.hpp"

#include <string>

namespace zeve::db {
namespace {
rocksdb::Slice slice(std::string_view s) { return rocksdb::Slice(s.data(), s.size()); }
}  // namespace

LogWriter::LogWriter(Sink sink, FailureReporter reportFailure, LogWriterOptions options)
    : sink_(std::move(sink)), reportFailure_(std::move(reportFailure)), options_(options) {
  thread_ = std::thread([this] { run(); });
}

LogWriter::~LogWriter() { Stop(); }

Status LogWriter::roomLocked() const {
  if (stopping_) return Fail("database is closed", std::string(errc::kClosed));
  if (queued_ >= options_.queueCapacity) {
    return Fail("log queue full", std::string(kLogQueueFull));
  }
  return {};
}

Status LogWriter::CheckRoom() {
  std::lock_guard lock(mu_);
  return roomLocked();
}

Status LogWriter::Offer(std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  if (auto room = roomLocked(); !room) return room;
  // With a batch size of 1000, record 1001 opens a second batch; a written batch is reused when
  // one is spare.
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
    return Fail("log record too large", std::string(errc::kInvalid));
  }
  ++last.count;
  ++queued_;
  ++accepted_;
  // A partly filled batch wakes nobody and waits for the next tick. A writer that is not waiting
  // checks the queue itself before it sleeps.
  if (last.count == options_.batchSize && writerWaiting_) wake_.notify_one();
  return {};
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
  // The destructor calls Stop again, and by then there may be no thread left to join.
  if (thread_.joinable()) thread_.join();
}

void LogWriter::HoldForTesting(bool hold) {
  std::lock_guard lock(mu_);
  held_ = hold;
  wake_.notify_one();
}

void LogWriter::run() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mu_);
  Clock::time_point nextTick = Clock::now() + options_.flushInterval;
  for (;;) {
    auto fullBatchWaiting = [&] {
      return !pending_.empty() && pending_.front().count >= options_.batchSize;
    };
    writerWaiting_ = true;
    wake_.wait_until(lock, nextTick, [&] {
      return stopping_ || (!held_ && (flushTarget_ > finished_ || fullBatchWaiting()));
    });
    writerWaiting_ = false;

    Clock::time_point now = Clock::now();
    bool tick = now >= nextTick;
    if (tick) {
      nextTick += options_.flushInterval;
      // After a write that outlasted whole intervals, the schedule restarts from now instead of
      // ticking once for each one missed.
      if (nextTick <= now) nextTick = now + options_.flushInterval;
    }
    // On a tick, a flush request or stop everything waiting is written; otherwise only full
    // batches.
    bool drain = tick || stopping_ || flushTarget_ > finished_;
    while (!pending_.empty() && (!held_ || stopping_) && (drain || fullBatchWaiting())) {
      Pending batch = std::move(pending_.front());
      pending_.pop_front();
      // The room is given back before the write, so a batch being written no longer counts towards
      // queueCapacity.
      queued_ -= batch.count;
      lock.unlock();
      write(batch);
      lock.lock();
      // Raised only after the write, and for a batch given up too, or Flush would wait forever on
      // it.
      finished_ += batch.count;
      batch.batch.Clear();
      batch.count = 0;
      if (spare_.size() < 2) spare_.push_back(std::move(batch));
      flushed_.notify_all();
    }
    if (stopping_ && pending_.empty()) break;
  }
  flushed_.notify_all();
}

void LogWriter::write(Pending& pending) {
  auto backoff = options_.retryBackoff;
  for (int attempt = 1;; ++attempt) {
    Status s = sink_(pending.batch);
    if (s) return;
    // With the defaults a failing batch waits 100 ms, then 200 ms, and is reported right after its
    // third failure.
    if (attempt >= options_.writeAttempts) {
      if (reportFailure_) reportFailure_(pending.count, s.error());
      return;
    }
    std::this_thread::sleep_for(backoff);
    backoff *= 2;
  }
}

}  // namespace zeve::db
