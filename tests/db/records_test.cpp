/*
 * Pins down the JSON form of the stored records: the encoders are compared with exact text, and
 * the decoders are fed both encoded records and hand-written input. Field order, escaping and time
 * format are all part of that text, so changing any of them fails here. DecodeServerPlayerKeys is
 * held to the same strictness as the full decoder although it returns fewer fields.
 */
#include "db/internal/record_codec.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace zeve::db {
namespace {

using testing::At;

TEST(Records, PlayerEncodesEveryKeyInOrder) {
  Player p;
  p.Id = "pid";
  p.Game = "GMOD";
  p.ExternalId = "ext";
  p.LastKnownName = "<b>&";
  p.IsVpn = 1;
  p.FirstSeenAt = At("2024-01-02T03:04:05.120+02:00");
  p.LastSeenAt = At("2024-01-02T03:04:05Z");
  auto json = EncodePlayer(p);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"id":"pid","user_id":"","game":"GMOD","external_id":"ext",)"
                   R"("last_known_name":"\u003cb\u003e\u0026","is_vpn":1,"country":"",)"
                   R"("country_code":"","isp":"","first_seen_at":"2024-01-02T03:04:05.12+02:00",)"
                   R"("last_seen_at":"2024-01-02T03:04:05Z","created_at":"0001-01-01T00:00:00Z",)"
                   R"("updated_at":"0001-01-01T00:00:00Z"})");
}

TEST(Records, ServerPlayerAndLogEncodeEveryKeyInOrder) {
  ServerPlayer sp;
  sp.ServerId = "s";
  sp.PlayerId = "p";
  sp.JoinCount = 3;
  sp.TotalPlaySeconds = 90;
  EXPECT_EQ(*EncodeServerPlayer(sp),
            R"({"id":"","server_id":"s","player_id":"p","join_count":3,)"
            R"("first_joined_at":"0001-01-01T00:00:00Z","last_joined_at":"0001-01-01T00:00:00Z",)"
            R"("last_seen_at":"0001-01-01T00:00:00Z","last_left_at":"0001-01-01T00:00:00Z",)"
            R"("last_session_seconds":0,"total_play_seconds":90,)"
            R"("created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"})");
  ServerLog log;
  log.Id = "l1";
  log.Message = "hi";
  log.LoggedAt = At("2024-01-01T00:00:00.5Z");
  EXPECT_EQ(*EncodeServerLog(log),
            R"({"id":"l1","server_id":"","addon":"","source":"","category":"","module":"",)"
            R"("module_key":"","level":"","message":"hi","actor_external_id":"",)"
            R"("logged_at":"2024-01-01T00:00:00.5Z","extra_data":"",)"
            R"("created_at":"0001-01-01T00:00:00Z"})");
}

TEST(Records, RoundTripKeepsOffsetsAndNanoseconds) {
  ServerPlayer sp;
  sp.Id = "x";
  sp.LastJoinedAt = At("2024-01-02T03:04:05.123456789-07:00");
  // Negative values pass through the codec unchanged; it applies no range rule of its own here.
  sp.LastSessionSeconds = -1;
  auto back = DecodeServerPlayer(*EncodeServerPlayer(sp));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Id, "x");
  EXPECT_EQ(back->LastJoinedAt, sp.LastJoinedAt);
  // -7 * 3600 = -25200 seconds shows that the time was not converted to UTC on the way.
  EXPECT_EQ(back->LastJoinedAt.offsetSeconds, -7 * 3600);
  EXPECT_EQ(back->LastSessionSeconds, -1);
  EXPECT_TRUE(back->LastLeftAt.IsZero());
}

// Only the server id, player id and last join time are filled in, the parts an index key is made
// of. Id and JoinCount stay at their defaults even though the input holds them.
TEST(Records, KeysOnlyDecodingChecksLikeTheFullOne) {
  ServerPlayer sp;
  sp.Id = "x";
  sp.ServerId = "s";
  sp.PlayerId = "p";
  sp.JoinCount = 4;
  sp.LastJoinedAt = At("2024-01-02T03:04:05.5Z");
  auto keys = DecodeServerPlayerKeys(*EncodeServerPlayer(sp));
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->ServerId, "s");
  EXPECT_EQ(keys->PlayerId, "p");
  EXPECT_EQ(keys->LastJoinedAt, sp.LastJoinedAt);
  EXPECT_EQ(keys->Id, "");
  EXPECT_EQ(keys->JoinCount, 0);
  // The first three inputs are wrong only in fields the short decoder does not return, so it has
  // to check those as well. The last has a second object after a complete one.
  for (const char* bad : {R"({"join_count":"4"})", R"({"created_at":"yesterday"})", R"({"id":1})",
                          R"({"server_id":"s"} {})"}) {
    EXPECT_FALSE(DecodeServerPlayer(bad)) << bad;
    EXPECT_FALSE(DecodeServerPlayerKeys(bad)) << bad;
  }
}

// The year limit applies to the time as written with its offset, so one instant can be encoded in
// one form and refused in another.
TEST(Records, TimeOutsideFourDigitYearsCannotBeEncoded) {
  ServerLog log;
  log.LoggedAt = At("9999-12-31T23:59:59-01:00");  // year 10000 in UTC, 9999 as written
  EXPECT_TRUE(EncodeServerLog(log));
  log.LoggedAt = log.LoggedAt.UTC();
  EXPECT_FALSE(EncodeServerLog(log));
}

TEST(Records, DecodingIsLenientAboutNamesAndStrictAboutTypes) {
  auto p = DecodePlayer(R"({"ID":"a","Last_Known_Name":"n","is_vpn":1,"unknown":[1]})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Id, "a");
  EXPECT_EQ(p->LastKnownName, "n");
  EXPECT_EQ(p->IsVpn, 1);
  // The skipped "meta" object holds ids of its own, one of them a number; only the top-level "id"
  // may be read or type-checked. The escaped quote in "note" must not end that string early, and a
  // null leaves the field at its default.
  auto nested = DecodePlayer(
      R"({"note":"a\"b\u00e9","meta":{"id":"inner","x":[{"id":2}]},"id":"top","game":null})");
  ASSERT_TRUE(nested) << nested.error().message();
  EXPECT_EQ(nested->Id, "top");
  EXPECT_EQ(nested->Game, "");
  auto escaped = DecodeServerLog(R"({"message":"line\nnext \u003cb\u003e","module":"m"})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->Message, "line\nnext <b>");
  EXPECT_EQ(escaped->Module, "m");
  EXPECT_TRUE(DecodePlayer("null"));
  // These cover cut-off input, wrong types, a fraction and an integer beyond the signed 64-bit
  // range, a date without a time, trailing text, and documents that are not objects. Unlike these,
  // a bare null is accepted above.
  for (const char* bad : {"", "{", R"({"id":1})", R"({"is_vpn":1.5})", R"({"id":{}})",
                          R"({"is_vpn":"1"})", R"({"is_vpn":18446744073709551615})", "\"x\"",
                          R"({"first_seen_at":"2024-01-01"})", R"({"id":"a"} x)", "[1]"}) {
    EXPECT_FALSE(DecodePlayer(bad)) << bad;
  }
}

}  // namespace
}  // namespace zeve::db
