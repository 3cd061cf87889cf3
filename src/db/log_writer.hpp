// The log writer: a bounded queue of encoded log records filled without blocking by request
// threads, drained by one thread of its own into RocksDB write batches (at most one batch size
// per write, at least one write per flush interval while records wait). Stopping writes every
// record accepted before it.
#pragma once

#include <rocksdb/write_batch.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "db/codes.hpp"
#include "util/error.hpp"

namespace zeve::db {

struct LogWriterOptions {
  size_t queueCapacity = 5000;
  size_t batchSize = 1000;
  std::chrono::milliseconds flushInterval{200};
  // A batch whose write fails is tried this many times in all, waiting retryBackoff (doubling)
  // between tries, before it is reported and dropped.
  int writeAttempts = 3;
  std::chrono::milliseconds retryBackoff{100};
};

class LogWriter {
 public:
  // Writes one batch to the store.
  using Sink = std::function<Status(rocksdb::WriteBatch& batch)>;
  // Told about a batch given up after its last failed write: its record count and the error.
  using FailureReporter = std::function<void(size_t records, const Error& error)>;

  LogWriter(Sink sink, FailureReporter reportFailure, LogWriterOptions options = {});
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues one record without waiting. Errors: "log queue full" (code kLogQueueFull) when
  // queueCapacity records wait; "database is closed" (errc::kClosed) once Stop has begun.
  Status Offer(std::string_view key, std::string_view value);
  // The error Offer would give now, without queuing anything.
  Status CheckRoom();
  // Waits until every record accepted before the call has been written (or given up).
  void Flush();
  // Refuses further offers, writes every record already accepted, and ends the thread.
  void Stop();
  // While held the writer takes nothing off the queue (a batch it is writing still finishes),
  // so tests can fill the queue; Stop releases the hold.
  void HoldForTesting(bool hold);

 private:
  struct Pending {
    rocksdb::WriteBatch batch;
    size_t count = 0;
  };

  Status roomLocked() const;
  void run();
  void write(Pending& pending);

  const Sink sink_;
  const FailureReporter reportFailure_;
  const LogWriterOptions options_;

  std::mutex mu_;
  std::condition_variable wake_;     // the writer waits here
  std::condition_variable flushed_;  // Flush waits here
  std::deque<Pending> pending_;      // oldest first; only the last may be partly filled
  std::vector<Pending> spare_;       // written batches kept for reuse
  size_t queued_ = 0;                // records in pending_
  uint64_t accepted_ = 0;            // records ever accepted
  uint64_t finished_ = 0;            // records written or given up
  uint64_t flushTarget_ = 0;         // Flush wants finished_ to reach this
  bool writerWaiting_ = false;
  bool held_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zeve::db
