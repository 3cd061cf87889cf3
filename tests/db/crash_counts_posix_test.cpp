// The kept counts and block summaries after the process is killed while writing: a child
// process (this test program again) writes logs, imports and deltas without end until it is
// killed; the store it leaves must count exactly the records it holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "db/internal/keys.hpp"
#include "db/internal/log_blocks.hpp"
#include "db/internal/rocks.hpp"
#include "store_fixture.hpp"

namespace zeve::db {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildDirVariable = "ZEVE_TEST_CRASH_WRITER_DIR";
const std::string kServers[] = {"s0", "s1:x", "s2"};

// Runs only in the child: writes until killed, telling the parent through stdout when it has
// written a while.
TEST(CrashWriterChild, WritesUntilKilled) {
  const char* dir = std::getenv(kChildDirVariable);
  if (dir == nullptr) GTEST_SKIP() << "run by CountsSurviveAKillInTheMiddleOfWriting";
  auto db = NewDatabase(std::string(dir) + "/store");
  ASSERT_TRUE(db);
  for (int round = 0;; ++round) {
    for (int k = 0; k < 300; ++k) {
      ServerLog log;
      log.Id = "w" + std::to_string(round) + "-" + std::to_string(k);
      log.ServerId = kServers[k % 3];
      log.Message = "round " + std::to_string(round);
      log.LoggedAt = Time::NowUTC();
      (void)db::testing::InsertServerLog(**db, log);  // a full queue refuses some: fine
    }
    std::vector<MigrationLogRow> rows;
    for (int k = 0; k < 200; ++k) {
      MigrationLogRow r;
      r.Id = "i" + std::to_string(round) + "-" + std::to_string(k);
      r.ServerId = kServers[k % 3];
      r.LoggedAt = "2025-01-01T00:00:00Z";
      rows.push_back(r);
    }
    (void)(*db)->UpsertMigratedLogs(rows);
    (void)(*db)->ApplyPlayersDelta(kServers[round % 3],
                                   {testing::Joiner("p" + std::to_string(round))}, {},
                                   Time::NowUTC());
    if (round == 20) {
      std::fputs("ready\n", stdout);
      std::fflush(stdout);
    }
  }
}

TEST(CrashCountsTest, CountsSurviveAKillInTheMiddleOfWriting) {
  testing::TempDir dir;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    setenv(kChildDirVariable, dir.path().c_str(), 1);
    execl("/proc/self/exe", "crash-writer", "--gtest_filter=CrashWriterChild.*", nullptr);
    _exit(127);
  }
  close(out[1]);
  // Wait for the child's word, then let it run into the middle of more writes.
  std::string said;
  char c;
  while (said.find("ready") == std::string::npos && read(out[0], &c, 1) == 1) said += c;
  close(out[0]);
  ASSERT_NE(said.find("ready"), std::string::npos) << said;
  std::this_thread::sleep_for(150ms);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::string path = dir.path() + "/store";
  auto db = NewDatabase(path);
  ASSERT_TRUE(db) << db.error().message();
  for (const std::string& server : kServers) {
    SCOPED_TRACE(server);
    int64_t records = static_cast<int64_t>(testing::RawEntries(path, LogPrefix(server)).size());
    EXPECT_GT(records, 0);
    EXPECT_EQ((*db)->CountLogs(server, "", "", "").value_or(-1), records);
    int64_t blocks = 0;
    for (const auto& [key, value] :
         testing::RawEntries(path, std::string(kLogBlockRoot) + ServerKeyPart(server) + ":")) {
      blocks += DecodeBlockHead("", value)->count;
    }
    EXPECT_EQ(blocks, records);
    EXPECT_EQ((*db)->CountPlayers(server).value_or(-1),
              static_cast<int64_t>(testing::RawEntries(path, ServerPlayerPrefix(server)).size()));
  }
  ASSERT_TRUE((*db)->Close());
}

}  // namespace
}  // namespace zeve::db
