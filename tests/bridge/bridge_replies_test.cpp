// The bridge replies, and the refusal of a log hand-off for each failure the store can give
// (taken from a real store whose log writer is held, and from a closed store).
#include <gtest/gtest.h>

#include "bridge/bridge_node.hpp"
#include "bridge/replies.hpp"
#include "db/database.hpp"
#include "db/testing.hpp"
#include "support/temp_dir.hpp"

namespace zeve::bridge {
namespace {

TEST(BridgeReplies, SuccessBodies) {
  const Time t{1714564800, 987000000, 7200};  // 2024-05-01T14:00:00.987+02:00
  struct Case {
    net::Response reply;
    const char* body;
  };
  const Case cases[] = {
      {HeartbeatReply("srv<1>", t),
       "{\"ok\":true,\"serverId\":\"srv\\u003c1\\u003e\",\"t\":\"2024-05-01T12:00:00Z\"}\n"},
      {PlayersDeltaReply(3, 0, "srv", t),
       "{\"joined\":3,\"left\":0,\"ok\":true,\"serverId\":\"srv\",\"t\":\"2024-05-01T12:00:00Z\"}"
       "\n"},
      {LogCategoriesReply("srv"), "{\"logsEnabled\":true,\"ok\":true,\"serverId\":\"srv\"}\n"},
      {LogStoredReply("srv"), "{\"ok\":true,\"serverId\":\"srv\"}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.result(), net::http::status::ok);
    EXPECT_EQ(c.reply[net::http::field::content_type], "application/json");
    EXPECT_EQ(c.reply.body(), c.body);
  }
}

TEST(BridgeReplies, FullQueueIsBackpressure) {
  testsupport::TempDir dir;
  auto db = db::NewDatabase(dir.Join("zeve.db"));
  ASSERT_TRUE(db.has_value()) << db.error().message();
  // Lets the writer go however the test ends, before the store is closed.
  struct Release {
    db::Database& db;
    ~Release() { db::testing::HoldLogWrites(db, false); }
  } releaseAtEnd{**db};
  // The held writer takes nothing off its queue: offers fill it until one is refused.
  db::testing::HoldLogWrites(**db, true);
  db::ServerLog log;
  log.ServerId = "srv";
  log.LoggedAt = Time{1700000000, 0, 0};
  log.CreatedAt = log.LoggedAt;
  Status refused;
  for (int i = 0; i < 10000 && refused; ++i) {
    log.Id = std::to_string(i);
    refused = db::testing::InsertServerLog(**db, log);
  }
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "log queue full");

  net::Response reply = replies::ReplyOf(LogHandOffRefusal(refused.error()));
  EXPECT_EQ(reply.result(), net::http::status::too_many_requests);
  EXPECT_EQ(reply.body(),
            testing::ErrorBody("BACKPRESSURE", "Log ingestion overloaded, retry later"));
}

TEST(BridgeReplies, OtherStoreFailuresAreDatabaseErrors) {
  testsupport::TempDir dir;
  auto db = db::NewDatabase(dir.Join("zeve.db"));
  ASSERT_TRUE(db.has_value()) << db.error().message();
  ASSERT_TRUE((*db)->Close().has_value());
  db::ServerLog log;
  log.Id = "a";
  log.ServerId = "srv";
  Status closed = db::testing::InsertServerLog(**db, log);
  ASSERT_FALSE(closed.has_value());

  net::Response reply = replies::ReplyOf(LogHandOffRefusal(closed.error()));
  EXPECT_EQ(reply.result(), net::http::status::internal_server_error);
  EXPECT_EQ(reply.body(), testing::ErrorBody("DATABASE_ERROR",
                                             "Failed to insert log: " + closed.error().message()));
  // Recognised by its code, whatever wraps it.
  reply = replies::ReplyOf(LogHandOffRefusal(
      Error::Wrap("failed to offer", Error("log queue full", errc::kLogQueueFull))));
  EXPECT_EQ(reply.result(), net::http::status::too_many_requests);
}

}  // namespace
}  // namespace zeve::bridge
