// The log writer: a bounded queue of encoded log records filled without blocking by request
// threads, drained by one thread of its own into RocksDB write batches. Group commit: whenever the
// writer is free it writes everything queued (up to one batch size per write), so a record waits
// at most for the write in progress and its own; each record's completion is called once its
// batch is in the write-ahead log. A batch whose write fails is kept and retried with back-off;
// while it fails, new records are refused with the store's error. Stopping writes every record
// accepted before it.
#pragma once

#include <rocksdb/write_batch.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/internal/log_marks.hpp"
#include "util/error.hpp"

namespace zeve::db {

// Told once whether a record was stored: no error once it is in the write-ahead log, else why
// it was not. Called on the writer's thread (or the offering thread for a refusal): it must only
// hand the result on, never block.
using LogWritten = std::move_only_function<void(const Status&)>;

struct LogWriterOptions {
  size_t queueCapacity = 5000;
  // Bytes of keys and values accepted and not yet written, at most (a record larger than this is
  // still accepted when nothing else waits). Bounds the memory queued records hold: at the
  // bridge's 2 MiB body limit one record can take about 27 MB once escaped and stored twice.
  size_t queueByteCapacity = size_t{32} << 20;
  size_t batchSize = 1000;
  // The writer wakes at least this often while idle (nothing is ever left waiting for it).
  std::chrono::milliseconds flushInterval{200};
  // A failed write is tried again after retryBackoff, doubling up to maxRetryBackoff, until it
  // succeeds; only while stopping does the writer give up, after stopAttempts tries.
  std::chrono::milliseconds retryBackoff{100};
  std::chrono::milliseconds maxRetryBackoff{5000};
  int stopAttempts = 3;
  // After writing, an idle spell is reported each time it has lasted this long again (the store
  // flushes its memtable at the first report and gives the heap's free memory back at each, so
  // that what a burst of logs took, the flush and the compactions after it included, is returned
  // while nothing arrives).
  std::chrono::milliseconds idleAfter{20000};
};

// What the sink learns of each record of a batch besides its key and value: its key again (in
// the batch's order) and the marks it leaves in its block's filter.
struct LogNote {
  std::string key;
  std::vector<LogMark> marks;
};

class LogWriter {
 public:
  // Writes one batch to the store; notes has one entry per record, in the batch's order. A sink
  // that adds to the batch must take its additions out again when the write fails (the batch is
  // written again later).
  using Sink = std::function<Status(rocksdb::WriteBatch& batch, std::span<const LogNote> notes)>;
  // Told once when writes start failing (the records of the batch in hand and the error), and
  // again for a batch given up at stop.
  using FailureReporter = std::function<void(size_t records, const Error& error)>;
  // Told once when writes succeed again after failing, with the records the kept batch held.
  using RecoveryReporter = std::function<void(size_t records)>;
  // Told on the writer's thread when it has written records and then been idle for idleAfter
  // (first true), and again after each further idleAfter while still idle (first false).
  using IdleReporter = std::function<void(bool first)>;

  LogWriter(Sink sink, FailureReporter reportFailure, LogWriterOptions options = {},
            RecoveryReporter reportRecovery = {}, IdleReporter reportIdle = {});
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues one record without waiting. Errors: "log queue full" (code errc::kLogQueueFull) when
  // queueCapacity records or queueByteCapacity bytes wait; the store's error while writes fail;
  // "database is closed" (errc::kClosed) once Stop has begun. written is called exactly once:
  // with the refusal before Offer returns, or later from the writer.
  Status Offer(std::string_view key, std::string_view value, LogWritten written = {},
               std::vector<LogMark> marks = {});
  // The error Offer would give now for a record of this size, without queuing anything.
  Status CheckRoom(size_t bytes = 0);
  // Waits until every record accepted before the call has been written (or given up).
  void Flush();
  // Records and bytes accepted and not yet written, now.
  struct Depth {
    size_t records = 0;
    size_t bytes = 0;
  };
  Depth QueueDepth();
  // Cuts the wait before the next try of a failed write short (the store has recovered).
  void RetryNow();
  // Refuses further offers, writes every record already accepted, and ends the thread.
  void Stop();
  // While held the writer takes nothing off the queue (a batch it is writing still finishes),
  // so tests can fill the queue; Stop releases the hold.
  void HoldForTesting(bool hold);

 private:
  struct Pending {
    rocksdb::WriteBatch batch;
    size_t count = 0;
    size_t bytes = 0;
    std::vector<LogWritten> written;
    std::vector<LogNote> notes;
  };

  Status roomLocked(size_t bytes) const;
  // Queues the record, taking written only when it succeeds.
  Status enqueue(std::string_view key, std::string_view value, LogWritten& written,
                 std::vector<LogMark>& marks);
  void run();
  // Writes the batch, retrying while it fails; false when it was given up (only at stop).
  bool writeUntilStored(Pending& pending);
  // Waits the back-off (shorter if RetryNow comes); true once stopping.
  bool waitBackoff(std::chrono::milliseconds backoff);

  const Sink sink_;
  const FailureReporter reportFailure_;
  const RecoveryReporter reportRecovery_;
  const IdleReporter reportIdle_;
  const LogWriterOptions options_;

  std::mutex mu_;
  std::condition_variable wake_;     // the writer waits here
  std::condition_variable flushed_;  // Flush waits here
  std::deque<Pending> pending_;      // oldest first; only the last may be partly filled
  std::vector<Pending> spare_;       // written batches kept for reuse
  size_t queued_ = 0;                // records in pending_
  size_t heldBytes_ = 0;             // bytes accepted and not yet written or given up
  uint64_t accepted_ = 0;            // records ever accepted
  uint64_t finished_ = 0;            // records written or given up
  uint64_t flushTarget_ = 0;         // Flush wants finished_ to reach this
  std::optional<Error> failing_;     // the last write failed with this
  bool retryNow_ = false;
  bool writerWaiting_ = false;
  bool held_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zeve::db
