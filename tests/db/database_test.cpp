#include "db/database.hpp"

#include <gtest/gtest.h>
#include <rocksdb/db.h>
#include <rocksdb/utilities/debug.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "db/internal/keys.hpp"
#include "db/internal/rocks_logger.hpp"
#include "store_fixture.hpp"

namespace zeve::db {
namespace {

using testing::At;
using testing::KeyValues;
using testing::StoreTest;
using testing::TempDir;

// Every version of the marker keys still held by RocksDB, overwritten ones included.
std::vector<rocksdb::KeyVersion> markerVersions(const std::string& path) {
  rocksdb::Options options;
  options.info_log = NewStderrRocksLogger();
  rocksdb::DB* raw = nullptr;
  EXPECT_TRUE(rocksdb::DB::OpenForReadOnly(options, path, &raw).ok());
  std::unique_ptr<rocksdb::DB> db(raw);
  std::vector<rocksdb::KeyVersion> versions;
  EXPECT_TRUE(
      rocksdb::GetAllKeyVersions(db.get(), "_collection:", "_collection;", 1000, &versions).ok());
  return versions;
}

TEST(Open, EmptyDirectoryGetsFiveMarkersAndReopeningWritesNoneAgain) {
  TempDir dir;
  std::string path = dir.path() + "/a/b/zeve.db";
  for (int round = 0; round < 3; ++round) {
    auto db = NewDatabase(path);
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE((*db)->Migrate());
    ASSERT_TRUE((*db)->Close());
  }
  auto versions = markerVersions(path);
  ASSERT_EQ(versions.size(), 5u);
  std::vector<std::string> keys;
  for (const auto& v : versions) {
    EXPECT_EQ(v.value, "1");
    keys.push_back(v.user_key);
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"_collection:player_count_samples", "_collection:players",
                                      "_collection:server_logs", "_collection:server_players",
                                      "_collection:uptime_samples"}));
}

TEST(Open, CreatesDirectoriesWithMode0755AndNoLogFiles) {
  TempDir dir;
  std::string path = dir.path() + "/data/zeve.db";
  mode_t old = ::umask(0);
  auto db = NewDatabase(path);
  ::umask(old);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(testsupport::FileMode(dir.path() + "/data"), 0755);
  EXPECT_EQ(testsupport::FileMode(path), 0755);
  ASSERT_TRUE((*db)->Close());
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("LOG")) << entry.path();
  }
}

TEST(Open, FailuresSayWhichStepFailed) {
  TempDir dir;
  std::string file = dir.path() + "/plain-file";
  std::ofstream(file) << "x";
  auto underFile = NewDatabase(file + "/zeve.db");
  ASSERT_FALSE(underFile);
  EXPECT_TRUE(underFile.error().message().starts_with("failed to create database directory: "))
      << underFile.error().message();
  auto noPath = NewDatabase("");
  ASSERT_FALSE(noPath);
  EXPECT_EQ(noPath.error().message(),
            "failed to create database directory: mkdir : no such file or directory");

  std::string path = dir.path() + "/zeve.db";
  auto first = NewDatabase(path);
  ASSERT_TRUE(first);
  auto second = NewDatabase(path);  // the directory is locked by the first
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().message().starts_with("failed to open RocksDB database: "))
      << second.error().message();
}

TEST_F(StoreTest, OperationsAfterCloseFailAsClosed) {
  ASSERT_TRUE(db->Close());
  ServerLog log;
  log.Id = "a";
  log.ServerId = "s";
  auto insert = db::testing::InsertServerLog(*db, log);
  ASSERT_FALSE(insert);
  EXPECT_TRUE(insert.error().Is(errc::kClosed));
  // Not to be mistaken for back-pressure by a caller that looks for "queue".
  EXPECT_EQ(insert.error().message().find("queue"), std::string::npos);
  EXPECT_TRUE(db->QueryPlayers("s", 10, 0).error().Is(errc::kClosed));
  EXPECT_TRUE(db->QueryLogs("s", 10, 0, "", "", "").error().Is(errc::kClosed));
  EXPECT_TRUE(
      db->ApplyPlayersDelta("s", {}, {}, At("2024-01-01T00:00:00Z")).error().Is(errc::kClosed));
  EXPECT_TRUE(db->Migrate().error().Is(errc::kClosed));
  EXPECT_TRUE(db->Close().error().Is(errc::kClosed));
  db.reset();
}

TEST_F(StoreTest, ReopeningFindsEverything) {
  auto delta =
      db->ApplyPlayersDelta("gmod-1", {testing::Joiner("p1")}, {}, At("2024-01-01T00:00:00Z"));
  ASSERT_TRUE(delta);
  ServerLog log;
  log.Id = "l1";
  log.ServerId = "gmod-1";
  log.Message = "hello";
  log.LoggedAt = At("2024-01-01T00:00:01Z");
  ASSERT_TRUE(db::testing::InsertServerLog(*db, log));
  Reopen();
  auto players = db->QueryPlayers("gmod-1", 10, 0);
  ASSERT_TRUE(players);
  ASSERT_EQ(players->size(), 1u);
  EXPECT_EQ((*players)[0].ExternalId, "p1");
  auto logs = db->QueryLogs("gmod-1", 10, 0, "", "", "");
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ((*logs)[0].Message, "hello");
}

}  // namespace
}  // namespace zeve::db
