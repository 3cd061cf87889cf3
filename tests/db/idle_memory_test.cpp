// What a burst of logs leaves in memory once logs stop arriving: the store flushes its memtable
// and then lets go of the flushed one it held for conflict checks, so its memtables shrink back to
// an empty one's size, and nothing stored changes on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "db/database.hpp"
#include "db/internal/keys.hpp"
#include "db/internal/open_options.hpp"
#include "store_fixture.hpp"

namespace zeve::db {
namespace {

using namespace std::chrono_literals;
using testing::At;

constexpr uint64_t kMiB = uint64_t{1} << 20;

class IdleMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenOptions options;
    options.log.idleAfter = 200ms;
    auto opened = OpenDatabase(StorePath(), options);
    ASSERT_TRUE(opened) << opened.error().message();
    db = std::move(*opened);
  }
  void TearDown() override {
    if (db) (void)db->Close();
  }

  std::string StorePath() const { return dir.path() + "/store"; }

  // Writes count records of about 1 KB, a batch at a time so the queue never refuses one, and
  // returns once every one of them is stored.
  void WriteLogs(int count) {
    constexpr int kBatch = 1000;
    const std::string message(1000, 'm');
    // Shared with the callbacks, so it outlives the last of them however the threads interleave.
    struct Batch {
      std::atomic<int> left{0};
      std::atomic<int> failed{0};
      std::promise<void> done;
    };
    for (int first = 0; first < count; first += kBatch) {
      const int last = std::min(count, first + kBatch);
      auto batch = std::make_shared<Batch>();
      batch->left = last - first;
      for (int i = first; i < last; ++i) {
        ServerLog log;
        log.Id = "log-" + std::to_string(i);
        log.ServerId = "s";
        log.Message = message;
        log.LoggedAt = At("2024-01-01T00:00:00Z");
        log.CreatedAt = log.LoggedAt;
        db->WriteServerLog(log, [batch](const Status& s) {
          if (!s) ++batch->failed;
          if (--batch->left == 0) batch->done.set_value();
        });
      }
      batch->done.get_future().wait();
      ASSERT_EQ(batch->failed.load(), 0);
    }
  }

  testing::TempDir dir;
  std::unique_ptr<Database> db;
};

TEST_F(IdleMemoryTest, MemtablesShrinkOnceLogsStopAndEveryRecordStays) {
  constexpr int kLogs = 16000;  // about 20 MB of records
  WriteLogs(kLogs);
  const uint64_t afterBurst = db->Memory().memtables;
  ASSERT_GE(afterBurst, 16 * kMiB);

  // The idle flush comes at the first report, the release at a later one.
  uint64_t now = afterBurst;
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       now >= 4 * kMiB && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
    now = db->Memory().memtables;
  }
  EXPECT_LT(now, 4 * kMiB) << "memtables held " << afterBurst << " bytes after the burst";

  EXPECT_EQ(db->CountLogs("s", "", "", "").value_or(-1), kLogs);
  ASSERT_TRUE(db->Close());
  db.reset();
  EXPECT_EQ(testing::RawValue(StorePath(), kIdleWriteKey), std::nullopt);
}

}  // namespace
}  // namespace zeve::db
