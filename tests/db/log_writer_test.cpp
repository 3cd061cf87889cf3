#include "db/internal/log_writer.hpp"

#include <gtest/gtest.h>
#include <rocksdb/db.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "db/internal/keys.hpp"
#include "db/internal/rocks_logger.hpp"
#include "db/records.hpp"
#include "store_fixture.hpp"

namespace zeve::db {
namespace {

using namespace std::chrono_literals;
using testing::At;

// A real RocksDB behind the writer, with a sink that records every batch it is given and can be
// held up or made to fail.
class LogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rocksdb::Options options;
    options.create_if_missing = true;
    options.info_log = NewStderrRocksLogger();
    rocksdb::DB* raw = nullptr;
    ASSERT_TRUE(rocksdb::DB::Open(options, dir.path(), &raw).ok());
    db.reset(raw);
  }
  void TearDown() override {
    Release();
    writer.reset();
  }

  void Start(LogWriterOptions options) {
    writer = std::make_unique<LogWriter>(
        [this](rocksdb::WriteBatch& batch, std::span<const LogNote>) -> Status {
          std::unique_lock lock(mu);
          ++calls;
          changed.notify_all();
          changed.wait(lock, [&] { return !held; });
          if (failuresLeft > 0) {
            --failuresLeft;
            return Fail("disk says no");
          }
          auto s = db->Write(rocksdb::WriteOptions(), &batch);
          if (!s.ok()) return Fail(s.ToString());
          written.push_back(batch.Count());
          changed.notify_all();
          return {};
        },
        [this](size_t records, const Error& error) {
          std::lock_guard lock(mu);
          reports.emplace_back(records, error.message());
        },
        options,
        [this](size_t) {
          std::lock_guard lock(mu);
          ++recoveries;
        },
        [this](bool first) {
          std::lock_guard lock(mu);
          ++idles;
          idleFirsts.push_back(first);
          changed.notify_all();
        });
  }
  // Offers n records with distinct keys starting at number first.
  void Offer(int first, int n) {
    for (int i = first; i < first + n; ++i) {
      std::string key = "log:s:" + std::to_string(1000000 + i);
      auto s = writer->Offer(key, "{}");
      ASSERT_TRUE(s) << i << ": " << s.error().message();
    }
  }
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 30s, pred);
  }
  void Release() {
    std::lock_guard lock(mu);
    held = false;
    changed.notify_all();
  }
  size_t Stored() { return testing::RawEntries(dir.path(), "log:s:").size(); }

  testing::TempDir dir;
  std::unique_ptr<rocksdb::DB> db;
  std::unique_ptr<LogWriter> writer;
  std::mutex mu;
  std::condition_variable changed;
  bool held = false;
  int calls = 0;
  int failuresLeft = 0;
  std::vector<uint32_t> written;
  std::vector<std::pair<size_t, std::string>> reports;
  int recoveries = 0;
  int idles = 0;
  std::vector<bool> idleFirsts;  // each idle report's "first"
};

// Records that piled up while the writer could not write go out in batches of at most 1000.
TEST_F(LogWriterTest, BacklogIsWrittenInBatchesOfAThousand) {
  Start({.flushInterval = std::chrono::hours(1)});
  writer->HoldForTesting(true);
  Offer(0, 2500);
  writer->HoldForTesting(false);
  writer->Flush();
  std::lock_guard lock(mu);
  EXPECT_EQ(written, (std::vector<uint32_t>{1000, 1000, 500}));
}

// Group commit: the writer writes what is queued as soon as it is free; no tick is waited for.
TEST_F(LogWriterTest, RecordsAreWrittenWithoutWaitingForATick) {
  Start({.flushInterval = std::chrono::hours(1)});
  Offer(0, 3);
  auto total = [&] {
    uint32_t n = 0;
    for (uint32_t w : written) n += w;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return total() == 3; }));
  EXPECT_EQ(Stored(), 3u);
}

// Once records were written, the idle spell that follows is reported after idleAfter as its first
// report (the store flushes its memtable then), and again after each further idleAfter (the heap's
// free memory is given back each time); the next write starts a new spell. Idling with nothing
// written reports nothing.
TEST_F(LogWriterTest, IdleSpellAfterWritingIsReportedFirstOnceThenAgainWhileItLasts) {
  Start({.flushInterval = 5ms, .idleAfter = 100ms});
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(idles, 0);  // nothing written yet: nothing to give back
  }
  Offer(0, 1);
  ASSERT_TRUE(WaitFor([&] { return idles == 3; }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(idleFirsts, (std::vector<bool>{true, false, false}));
  }
  // A write starts a new spell, whose first report is a first again, followed by others.
  Offer(1, 1);
  auto secondSpellReports = [&] {
    auto second = std::find(idleFirsts.begin() + 1, idleFirsts.end(), true);
    return second == idleFirsts.end() ? 0 : idleFirsts.end() - second;
  };
  ASSERT_TRUE(WaitFor([&] { return secondSpellReports() >= 2; }));
  std::lock_guard lock(mu);
  EXPECT_EQ(std::count(idleFirsts.begin(), idleFirsts.end(), true), 2)
      << ::testing::PrintToString(idleFirsts);
}

// A record's completion comes only once its batch is in the store, never before.
TEST_F(LogWriterTest, CompletionComesOnlyOnceTheRecordIsWritten) {
  held = true;
  Start({.flushInterval = std::chrono::hours(1)});
  std::optional<Status> result;
  size_t writesSeen = 0;
  ASSERT_TRUE(writer->Offer("log:s:1", "{}", [&](const Status& s) {
    std::lock_guard lock(mu);
    writesSeen = written.size();
    result = s;
    changed.notify_all();
  }));
  ASSERT_TRUE(WaitFor([&] { return calls == 1; }));  // the write has started and is held
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(result.has_value());
  }
  Release();
  ASSERT_TRUE(WaitFor([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  EXPECT_EQ(writesSeen, 1u);  // the sink had returned from RocksDB's Write first
}

// Calls that arrive while a write is under way share the next one.
TEST_F(LogWriterTest, ConcurrentRecordsShareOneCommit) {
  held = true;
  Start({.flushInterval = std::chrono::hours(1)});
  Offer(0, 1);
  ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
  int completed = 0;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string key = "log:s:" + std::to_string(2000000 + t * 100 + i);
        auto s = writer->Offer(key, "{}", [&](const Status& r) {
          std::lock_guard lock(mu);
          if (r) ++completed;
          changed.notify_all();
        });
        EXPECT_TRUE(s);
      }
    });
  }
  for (auto& c : callers) c.join();
  Release();
  ASSERT_TRUE(WaitFor([&] { return completed == 200; }));
  std::lock_guard lock(mu);
  EXPECT_EQ(written, (std::vector<uint32_t>{1, 200}));
}

// The queue is bounded in bytes too; a record larger than the bound still goes alone.
TEST_F(LogWriterTest, QueueIsBoundedInBytes) {
  Start({.queueByteCapacity = 1000, .flushInterval = std::chrono::hours(1)});
  writer->HoldForTesting(true);
  const std::string value(590, 'v');
  ASSERT_TRUE(writer->Offer("log:s:a", value));
  auto refused = writer->Offer("log:s:b", value);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(errc::kLogQueueFull));
  EXPECT_EQ(refused.error().message(), "log queue full");
  writer->HoldForTesting(false);
  writer->Flush();
  EXPECT_TRUE(writer->Offer("log:s:big", std::string(5000, 'v')));
  writer->Flush();
  EXPECT_EQ(Stored(), 2u);
}

TEST_F(LogWriterTest, FullQueueRefusesAtOnceAndLosesNothingAccepted) {
  held = true;
  Start({.flushInterval = 20ms});
  Offer(0, 1);
  ASSERT_TRUE(WaitFor([&] { return calls == 1; }));  // the writer now holds one record
  Offer(1, 5000);
  auto refused = writer->Offer("log:s:refused", "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "log queue full");
  EXPECT_TRUE(refused.error().Is(errc::kLogQueueFull));
  EXPECT_FALSE(writer->CheckRoom());
  Release();
  writer->Flush();
  EXPECT_EQ(Stored(), 5001u);
  EXPECT_TRUE(writer->Offer("log:s:later", "{}"));
}

// Tests fill the queue through a held writer: while held it takes nothing, however many ticks
// and full batches pass; released, it writes everything.
TEST_F(LogWriterTest, HeldWriterTakesNothingUntilReleased) {
  Start({.queueCapacity = 3000, .flushInterval = 1ms});
  writer->HoldForTesting(true);
  Offer(0, 3000);
  std::this_thread::sleep_for(50ms);  // fifty ticks, three full batches waiting
  EXPECT_FALSE(writer->CheckRoom());
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(calls, 0);
  }
  writer->HoldForTesting(false);
  writer->Flush();
  EXPECT_EQ(Stored(), 3000u);
}

// A failed write is never dropped: its callers hear the error at once, new records are refused
// with it, the batch is written once the store takes writes again, and each change is told once.
TEST_F(LogWriterTest, FailedBatchIsKeptAndRetriedUntilWritten) {
  Start({.flushInterval = std::chrono::hours(1), .retryBackoff = 1ms, .maxRetryBackoff = 2ms});
  held = true;
  failuresLeft = 5;
  std::vector<Status> results;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(writer->Offer("log:s:" + std::to_string(1000000 + i), "{}", [&](const Status& r) {
      std::lock_guard lock(mu);
      results.push_back(r);
      changed.notify_all();
    }));
  }
  Release();
  ASSERT_TRUE(WaitFor([&] { return results.size() == 10; }));
  for (const Status& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "disk says no");
  }
  writer->Flush();
  EXPECT_EQ(Stored(), 10u);
  std::lock_guard lock(mu);
  EXPECT_EQ(calls, 6 + (written.size() - 1));  // five failures, then every successful write
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].second, "disk says no");
  EXPECT_EQ(recoveries, 1);
}

TEST_F(LogWriterTest, RecordsAreRefusedWithTheStoreErrorWhileWritesFail) {
  Start({.flushInterval = std::chrono::hours(1), .retryBackoff = 20ms, .maxRetryBackoff = 20ms});
  held = true;
  failuresLeft = 1000000;
  Offer(0, 1);
  Release();
  ASSERT_TRUE(WaitFor([&] { return calls >= 2; }));  // failed and retried once
  auto refused = writer->Offer("log:s:refused", "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "disk says no");
  EXPECT_FALSE(refused.error().Is(errc::kLogQueueFull));
  {
    std::lock_guard lock(mu);
    failuresLeft = 0;  // the disk heals
  }
  writer->Flush();
  EXPECT_EQ(Stored(), 1u);
  EXPECT_TRUE(writer->Offer("log:s:later", "{}"));
}

TEST_F(LogWriterTest, StopWritesEverythingAcceptedAndRefusesAfterwards) {
  Start({.flushInterval = std::chrono::hours(1)});
  Offer(0, 4321);
  writer->Stop();
  EXPECT_EQ(Stored(), 4321u);
  auto late = writer->Offer("log:s:late", "{}");
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(errc::kClosed));
}

// Through the store facade.
class LogQueueTest : public testing::StoreTest {
 protected:
  ServerLog Log(std::string id, const Time& at) {
    ServerLog log;
    log.Id = std::move(id);
    log.ServerId = "s";
    log.Message = "m";
    log.LoggedAt = at;
    log.CreatedAt = at;
    return log;
  }
};

TEST_F(LogQueueTest, AcceptedRecordIsListedOnceTheWriterRuns) {
  ASSERT_TRUE(db::testing::InsertServerLog(*db, Log("a", At("2024-01-01T00:00:00Z"))));
  // Written by the timer, with no flush asked for.
  for (int i = 0; i < 3000 && db->QueryLogs("s", 10, 0, "", "", "")->empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  auto rows = db->QueryLogs("s", 10, 0, "", "", "");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Id, "a");
}

TEST_F(LogQueueTest, UnwritableRecordIsDroppedAndTheOthersWritten) {
  Time beyond = At("9999-12-31T23:59:59Z").AddNanos(5'000'000'000);
  ASSERT_TRUE(db::testing::InsertServerLog(*db, Log("a", At("2024-01-01T00:00:00Z"))));
  ASSERT_TRUE(db::testing::InsertServerLog(*db, Log("bad", beyond)));
  ASSERT_TRUE(db::testing::InsertServerLog(*db, Log("b", At("2024-01-01T00:00:01Z"))));
  ASSERT_TRUE(db->FlushLogs());
  EXPECT_EQ(*db->CountLogs("s", "", "", ""), 2);
}

TEST_F(LogQueueTest, RecordsAcceptedJustBeforeCloseSurviveReopening) {
  int accepted = 0;
  for (int i = 0; i < 4500; ++i) {
    if (db::testing::InsertServerLog(*db, 
            Log("id" + std::to_string(i), At("2024-01-01T00:00:00Z").AddNanos(i)))) {
      ++accepted;
    }
  }
  ASSERT_GT(accepted, 0);
  Reopen();
  EXPECT_EQ(*db->CountLogs("s", "", "", ""), accepted);
}

TEST_F(LogQueueTest, SameKeyOverwrites) {
  ServerLog first = Log("same", At("2024-01-01T00:00:00Z"));
  ServerLog second = first;
  second.Message = "second";
  ASSERT_TRUE(db::testing::InsertServerLog(*db, first));
  ASSERT_TRUE(db::testing::InsertServerLog(*db, second));
  ASSERT_TRUE(db->FlushLogs());
  auto rows = db->QueryLogs("s", 10, 0, "", "", "");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Message, "second");
}

}  // namespace
}  // namespace zeve::db
