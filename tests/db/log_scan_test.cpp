// The oldest-first scan of one server's logs (what exports stream), its time window at the edges
// of a second, its agreement with CountLogs, and the store copies the operator's tools read: a
// checkpoint of an open store, and a secondary reader of a store another handle holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/store_copy.hpp"
#include "store_fixture.hpp"

namespace zeve::db::testing {
namespace {

// Builds a row for UpsertMigratedLogs, which takes the time as text. Module and extra data are the
// same in every row: the filter cases count on "core" matching no other module, and the record
// test on this exact extra text.
MigrationLogRow row(std::string id, std::string server, std::string loggedAt,
                    std::string category, std::string message) {
  MigrationLogRow r;
  r.Id = std::move(id);
  r.ServerId = std::move(server);
  r.LoggedAt = std::move(loggedAt);
  r.Category = std::move(category);
  r.Module = "core";
  r.Message = std::move(message);
  r.Extra = R"({"k":1})";
  return r;
}

// A filter with every member named, so no field is left to chance.
LogScanFilter filterOf(std::string category, std::string query, std::optional<Time> since,
                       std::optional<Time> until, std::string module = "") {
  // The members are set by position, and module comes second there although it is the last
  // parameter, where it can have a default. Swapping category, module or query would still
  // compile.
  return LogScanFilter{std::move(category), std::move(module), std::move(query), since, until};
}

class LogScan : public StoreTest {
 protected:
  void SetUp() override {
    // The base class has to open the store before the records below can go in.
    StoreTest::SetUp();
    // Within 10:00:01 the key of the whole second sorts after those with a fraction.
    ASSERT_TRUE(db->UpsertMigratedLogs({
        row("a", "s1", "2024-05-01T10:00:00Z", "chat", "Hello there"),
        row("b", "s1", "2024-05-01T10:00:01Z", "admin", "kick"),
        row("c", "s1", "2024-05-01T10:00:01.5Z", "chat", "second HELLO"),
        row("d", "s1", "2024-05-01T10:00:02Z", "chat", "bye"),
        row("e", "s10", "2024-05-01T10:00:01Z", "chat", "hello from another server"),
        row("f", "s2", "2024-05-01T10:00:01Z", "chat", "hello"),
    }));
  }

  // Collects the ids in the order the scan yields them. The callback returns true each time to ask
  // for the next record, and a failed scan is reported here, so an empty result means that nothing
  // matched.
  std::vector<std::string> scan(const LogScanFilter& filter, std::string server = "s1") {
    std::vector<std::string> ids;
    Status s = db->ScanLogs(server, filter, [&ids](const ServerLog& log) {
      ids.push_back(log.Id);
      return true;
    });
    EXPECT_TRUE(s) << s.error().message();
    return ids;
  }
};

TEST_F(LogScan, YieldsOldestFirstWithinTheWindowAndFilters) {
  struct Case {
    const char* name;
    LogScanFilter filter;
    std::vector<std::string> ids;
  };
  // Key order and time order differ within a second: "c" at 10:00:01.5 comes before "b" at
  // 10:00:01. So with since 10:00:01.2 the scan must drop "b" although its key follows that of
  // "c", and with until 10:00:01.5 it must go on past "c" to reach "b". The +02:00 window is
  // 10:00:01 to 10:00:02 UTC, which leaves out "d" at its exclusive end.
  const std::vector<Case> cases = {
      {"everything", filterOf("", "", {}, {}), {"a", "c", "b", "d"}},
      {"since a whole second includes its fractions", filterOf("", "", At("2024-05-01T10:00:01Z"), {}),
       {"c", "b", "d"}},
      {"since inside a second", filterOf("", "", At("2024-05-01T10:00:01.2Z"), {}), {"c", "d"}},
      {"until is exclusive", filterOf("", "", {}, At("2024-05-01T10:00:01.5Z")), {"a", "b"}},
      {"until a whole second", filterOf("", "", {}, At("2024-05-01T10:00:02Z")), {"a", "c", "b"}},
      {"window and offset zone", filterOf("", "", At("2024-05-01T12:00:01+02:00"),
                                           At("2024-05-01T12:00:02+02:00")), {"c", "b"}},
      {"category", filterOf("chat", "", {}, {}), {"a", "c", "d"}},
      {"text ignores case", filterOf("", "hello", {}, {}), {"a", "c"}},
      {"module that matches nothing", filterOf("", "", {}, {}, "other"), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan(c.filter), c.ids) << c.name;
  }
}

TEST_F(LogScan, CountsWhatCountLogsCountsAndStopsWhenAsked) {
  for (const LogScanFilter& filter : {filterOf("", "", {}, {}), filterOf("chat", "", {}, {}),
                                      filterOf("", "HELLO", {}, {})}) {
    auto counted = db->CountLogs("s1", filter.category, filter.module, filter.query);
    ASSERT_TRUE(counted);
    // The three filters match four, three and two records; the scan must agree with the count on
    // each, including the upper-case query.
    EXPECT_EQ(static_cast<int64_t>(scan(filter).size()), *counted);
  }
  int seen = 0;
  // The second call returns false, as 2 < 2 does not hold, so the scan ends after two of the four
  // records. Stopping early still counts as success.
  ASSERT_TRUE(db->ScanLogs("s1", {}, [&seen](const ServerLog&) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);
  // An unknown server gives an empty scan, not an error.
  EXPECT_TRUE(scan(filterOf("", "", {}, {}), "nobody").empty());
}

TEST_F(LogScan, TheRecordCarriesItsExtraDataAndServer) {
  std::vector<ServerLog> logs;
  ASSERT_TRUE(db->ScanLogs("s2", {}, [&logs](const ServerLog& log) {
    // Copies the whole record out of the callback's reference, so that its fields can be checked
    // after the scan has ended.
    logs.push_back(log);
    return true;
  }));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].ServerId, "s2");
  EXPECT_EQ(logs[0].ExtraData, R"({"k":1})");
}

TEST_F(LogScan, ACheckpointAndASecondaryReaderSeeTheStoreWhileItIsOpen) {
  ASSERT_TRUE(db->ApplyPlayersDelta("s1", {Joiner("p1"), Joiner("p2")}, {}, Time::NowUTC()));
  const std::string copy = dir.path() + "/copy";
  // Taken before "g" is written, so the copy keeps four logs of "s1" while the open store goes on
  // to five.
  ASSERT_TRUE(db->Checkpoint(copy));
  EXPECT_FALSE(db->Checkpoint(copy)) << "a checkpoint never goes into an existing directory";

  // Written after the checkpoint: in the store, not in the copy.
  ASSERT_TRUE(db->UpsertMigratedLogs({row("g", "s1", "2024-05-01T10:00:03Z", "chat", "late")}));

  std::filesystem::create_directories(dir.path() + "/scratch");
  // The fixture still holds StorePath() open here, so the second round reads a store that is in
  // use, and must see the record written last.
  for (const auto& [path, s1Logs] : {std::pair{copy, 4}, std::pair{StorePath(), 5}}) {
    auto reader = StoreReader::Open(path, dir.path() + "/scratch");
    ASSERT_TRUE(reader) << reader.error().message();
    auto servers = (*reader)->CountServers();
    ASSERT_TRUE(servers) << servers.error().message();
    // Servers come in byte order of their ids, so "s10" stands before "s2". A server with logs but
    // no players is listed too, with 0 players.
    ASSERT_EQ(servers->size(), 3u) << path;
    EXPECT_EQ((*servers)[0].serverId, "s1");
    EXPECT_EQ((*servers)[0].logs, s1Logs) << path;
    EXPECT_EQ((*servers)[0].players, 2) << path;
    EXPECT_EQ((*servers)[1].serverId, "s10");
    EXPECT_EQ((*servers)[2].serverId, "s2");
    EXPECT_EQ((*servers)[2].players, 0);
    int scanned = 0;
    ASSERT_TRUE((*reader)->ScanLogs("s1", {}, [&scanned](const ServerLog&) {
      ++scanned;
      return true;
    }));
    // The counted and the scanned logs must agree for each of the two stores.
    EXPECT_EQ(scanned, s1Logs) << path;
  }
}

TEST_F(LogScan, AStoreNobodyHoldsIsCheckpointedWhereItIs) {
  ASSERT_TRUE(db->Close());
  // The handle has to be gone first, since CheckpointStoreAt is given only a path and works on a
  // store that nobody holds.
  db.reset();
  const std::string copy = dir.path() + "/copy";
  ASSERT_TRUE(CheckpointStoreAt(StorePath(), copy));
  std::filesystem::create_directories(dir.path() + "/scratch");
  auto reader = StoreReader::Open(copy, dir.path() + "/scratch");
  ASSERT_TRUE(reader) << reader.error().message();
  auto servers = (*reader)->CountServers();
  ASSERT_TRUE(servers);
  EXPECT_EQ(servers->size(), 3u);
  // A path without a store is an error; it does not yield an empty copy.
  EXPECT_FALSE(CheckpointStoreAt(dir.path() + "/missing", dir.path() + "/copy2"));
}

}  // namespace
}  // namespace zeve::db::testing
