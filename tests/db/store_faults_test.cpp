// The store under a disk that fills up (ENOSPC) or a process out of descriptors (EMFILE), faults
// injected through RocksDB's file system: nothing is acknowledged that is not stored, nothing
// accepted is dropped, and the store writes again once the fault clears, without a restart.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "db/database.hpp"
#include "db/internal/open_options.hpp"
#include "faulty_fs.hpp"
#include "store_fixture.hpp"

namespace zeve::db {
namespace {

using namespace std::chrono_literals;
using testing::At;

struct Fault {
  int error;
  const char* text;  // what RocksDB's error says
};

class StoreFaults : public ::testing::TestWithParam<Fault> {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override {
    faulty.fs->Fail(0);
    if (db) (void)db->Close();
  }

  void Open() {
    OpenOptions options;
    options.env = faulty.env.get();
    options.log.retryBackoff = 5ms;
    options.log.maxRetryBackoff = 20ms;
    options.health.backoff = 5ms;
    options.health.maxBackoff = 20ms;
    auto opened = OpenDatabase(dir.path() + "/store", options);
    ASSERT_TRUE(opened) << opened.error().message();
    db = std::move(*opened);
  }

  ServerLog Log(const std::string& id) {
    ServerLog log;
    log.Id = id;
    log.ServerId = "s";
    log.Message = "m";
    log.LoggedAt = At("2024-01-01T00:00:00Z");
    log.CreatedAt = log.LoggedAt;
    return log;
  }
  // What the log route would answer: no error only once the record is stored.
  Status Write(const std::string& id) {
    std::promise<Status> told;
    auto answer = told.get_future();
    db->WriteServerLog(Log(id), [&told](const Status& s) { told.set_value(s); });
    return answer.get();
  }
  Result<DeltaCounts> Join(const std::string& player) {
    return db->ApplyPlayersDelta("s", {testing::Joiner(player)}, {}, At("2024-01-01T00:00:00Z"));
  }
  int64_t Logs() { return db->CountLogs("s", "", "", "").value_or(-1); }
  // Polls until the store takes writes again (the recovery runs in the background).
  template <typename Attempt>
  bool Eventually(Attempt attempt) {
    for (int i = 0; i < 3000; ++i) {
      if (attempt()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  testing::TempDir dir;
  testing::FaultyEnv faulty;
  std::unique_ptr<Database> db;
};

TEST_P(StoreFaults, LogEntriesAreRefusedNotAcknowledgedWhileWritesFail) {
  ASSERT_TRUE(Write("before"));
  faulty.fs->Fail(GetParam().error);
  // The write that meets the fault is answered with the store's error, not "stored"; every
  // later one is refused at once with it (not as back-pressure).
  for (const char* id : {"during-1", "during-2", "during-3"}) {
    Status s = Write(id);
    ASSERT_FALSE(s) << id;
    EXPECT_NE(s.error().message().find(GetParam().text), std::string::npos) << s.error().message();
    EXPECT_FALSE(s.error().Is(errc::kLogQueueFull));
    EXPECT_EQ(s.error().message().find("queue"), std::string::npos);
  }
  Status refused = db::testing::InsertServerLog(*db, Log("during-4"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find(GetParam().text), std::string::npos);
}

TEST_P(StoreFaults, BatchThatFailedIsKeptAndWrittenAfterHealing) {
  faulty.fs->Fail(GetParam().error);
  ASSERT_FALSE(Write("kept"));
  faulty.fs->Fail(0);
  // The kept batch is retried until it is written.
  ASSERT_TRUE(Eventually([&] { return Logs() == 1; }));
  auto rows = db->QueryLogs("s", 10, 0, "", "", "");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Id, "kept");
}

TEST_P(StoreFaults, StoreResumesAfterHealingWithoutARestart) {
  ASSERT_TRUE(Join("p1"));
  faulty.fs->Fail(GetParam().error);
  ASSERT_FALSE(Write("lost-cause"));
  ASSERT_FALSE(Join("p2"));
  faulty.fs->Fail(0);
  ASSERT_TRUE(Eventually([&] { return Join("p2").has_value(); }));
  ASSERT_TRUE(Eventually([&] { return Write("after").has_value(); }));
  EXPECT_EQ(Logs(), 2);  // the kept record and the new one
  EXPECT_EQ(*db->CountPlayers("s"), 2);
}

TEST_P(StoreFaults, OpeningAgainAfterAFailureSucceedsTheFirstTime) {
  ASSERT_TRUE(Join("p1"));
  ASSERT_TRUE(Write("before"));
  faulty.fs->Fail(GetParam().error);
  ASSERT_FALSE(Join("p2"));
  (void)db->Close();  // may fail: the store is still failing
  db.reset();
  // An open while the fault lasts fails; the first one after it succeeds.
  OpenOptions options;
  options.env = faulty.env.get();
  ASSERT_FALSE(OpenDatabase(dir.path() + "/store", options));
  faulty.fs->Fail(0);
  Open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Migrate());
  ASSERT_TRUE(Join("p3"));
  EXPECT_EQ(Logs(), 1);
}

INSTANTIATE_TEST_SUITE_P(DiskFullAndOutOfDescriptors, StoreFaults,
                         ::testing::Values(Fault{ENOSPC, "No space left on device"},
                                           Fault{EMFILE, "Too many open files"}),
                         [](const auto& info) {
                           return std::string(info.param.error == ENOSPC ? "ENOSPC" : "EMFILE");
                         });

}  // namespace
}  // namespace zeve::db
