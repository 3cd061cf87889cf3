/*
 * Pins the exact text of the store's keys and of the times inside them, because a record is found
 * again only by building the same key. The functions are called directly with no store open, and
 * string comparisons stand in for the order of keys in a scan. Later tests cover the time forms
 * used in keys, listings and input, and the last one holds the appending formatter to the results
 * of the general one.
 */
#include "db/internal/keys.hpp"

#include <gtest/gtest.h>

#include "db/internal/time_forms.hpp"
#include "store_fixture.hpp"

namespace zeve::db {
namespace {

using testing::At;

// Both parts are trimmed before they are joined and hashed. The server is part of the hash, so one
// external id on two servers gives two players. The 32-byte digest is written as 64 hex digits.
TEST(PlayerId, IsSha256OfTrimmedServerBarExternal) {
  // sha256("gmod-1|STEAM_0:1:2")
  EXPECT_EQ(PlayerIdFor("gmod-1", "STEAM_0:1:2"),
            "f697ff24bdc9891d738a8ae3e3ca60642549a3bf0b0ca124760e2b74deed8000");
  EXPECT_EQ(PlayerIdFor(" gmod-1\t", "\nSTEAM_0:1:2 "), PlayerIdFor("gmod-1", "STEAM_0:1:2"));
  EXPECT_NE(PlayerIdFor("gmod-1", "x"), PlayerIdFor("gmod-2", "x"));
  EXPECT_EQ(PlayerIdFor("a", "b").size(), 64u);
}

// The hyphen is part of the match: "gmod" and "gmodx-1" name no game, while blanks around the id
// and letter case do not matter.
TEST(ServerGame, FromIdPrefix) {
  struct Case {
    const char* id;
    const char* game;
  } cases[] = {{"  GMod-123  ", "GMOD"},
               {"fivem-x", "FIVEM"},
               {"FIVEM-Y", "FIVEM"},
               {"rust-1", ""},
               {"gmod", ""},
               {"gmodx-1", ""},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(ServerGameFromId(c.id), c.game) << c.id;
}

// The number is nanoseconds since 1970, so 1.5 seconds is 1500000000 padded with zeros, and the
// zero time is written as 0. Without the padding, text order would put 10 before 9.
TEST(IndexKey, PadsNumberToTwentyCharacters) {
  EXPECT_EQ(ServerPlayerIdxKey("s", Time{}, "p"), "server_player_idx:s:00000000000000000000:p");
  EXPECT_EQ(ServerPlayerIdxKey("s", At("1970-01-01T00:00:01.5Z"), "p"),
            "server_player_idx:s:00000000001500000000:p");
  // The sign takes one of the twenty places, leaving 19 digits, which is enough for any int64_t.
  EXPECT_EQ(ServerPlayerIdxKey("s", int64_t{-5}, "p"),
            "server_player_idx:s:-0000000000000000005:p");
  // Bytewise order follows time order.
  EXPECT_LT(ServerPlayerIdxKey("s", At("2001-01-01T00:00:00Z"), "z"),
            ServerPlayerIdxKey("s", At("2024-01-01T00:00:00Z"), "a"));
}

TEST(IndexKey, ParsesWhatItBuilds) {
  auto parts = ParseServerPlayerIdxKey(ServerPlayerIdxKey("s1", Time{}, "pid"));
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->serverId, "s1");
  EXPECT_EQ(parts->number, 0);
  EXPECT_EQ(parts->playerId, "pid");
  // Parsing does not insist on the padding, and the player id is all that follows the number,
  // colons included.
  auto rest = ParseServerPlayerIdxKey("server_player_idx:s:-12:p:with:colons");
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->number, -12);
  EXPECT_EQ(rest->playerId, "p:with:colons");
}

// In order: no player id, another prefix, a letter after the digits, an empty number, a number
// beyond int64_t, and a server id with a colon, where "b" lands in the number's place.
TEST(IndexKey, RejectsMalformedKeys) {
  for (const char* key :
       {"server_player_idx:s:1", "server_player:s:1:p", "server_player_idx:s:12x:p",
        "server_player_idx:s::p", "server_player_idx:s:99999999999999999999:p",
        "server_player_idx:a:b:1:p"}) {
    EXPECT_FALSE(ParseServerPlayerIdxKey(key)) << key;
  }
}

TEST(KeySchema, Forms) {
  EXPECT_EQ(CollectionKey("players"), "_collection:players");
  EXPECT_EQ(PlayerKey("p"), "player:p");
  EXPECT_EQ(ServerPlayerKey("s", "p"), "server_player:s:p");
  EXPECT_EQ(ServerPlayerPrefix("s"), "server_player:s:");
  EXPECT_EQ(ServerPlayerIdxPrefix("s"), "server_player_idx:s:");
  EXPECT_EQ(LogPrefix("s"), "log:s:");
  EXPECT_EQ(*LogKey("s", At("2024-05-01T12:00:00.250+02:00"), "id1"),
            "log:s:2024-05-01T10:00:00.25Z:id1");
  EXPECT_EQ(UptimeSampleKey("42"), "uptime_sample:42");
  EXPECT_EQ(PlayerCountSampleKey("a"), "player_count_sample:a");
  // In UTC this is 01:00 on 1 January of year 10000, which has no four-digit form, so no key is
  // made.
  EXPECT_FALSE(LogKey("s", At("9999-12-31T23:00:00-02:00"), "id"));
}

TEST(LogKeyTime, FractionTrimmedAndOrderWithinSecond) {
  EXPECT_EQ(*FormatLogKeyTime(At("2024-01-01T10:00:00.500Z")), "2024-01-01T10:00:00.5Z");
  EXPECT_EQ(*FormatLogKeyTime(At("2024-01-01T10:00:07Z")), "2024-01-01T10:00:07Z");
  EXPECT_EQ(*FormatLogKeyTime(At("2024-01-01T12:00:07.000000001+02:00")),
            "2024-01-01T10:00:07.000000001Z");
  // Within one second keys follow the fraction digits as text; the whole second sorts last.
  std::string whole = *LogKey("s", At("2024-01-01T10:00:07Z"), "a");
  // After the shared "10:00:07" the next byte is '.' (0x2E) or 'Z' (0x5A), so any fraction sorts
  // before the whole second, although the whole second is earlier in time.
  std::string half = *LogKey("s", At("2024-01-01T10:00:07.5Z"), "a");
  std::string tenth = *LogKey("s", At("2024-01-01T10:00:07.1Z"), "a");
  std::string tiny = *LogKey("s", At("2024-01-01T10:00:07.000000009Z"), "a");
  EXPECT_LT(tiny, tenth);
  EXPECT_LT(tenth, half);
  EXPECT_LT(half, whole);
}

// The fraction is dropped, not rounded: 07.9 stays 07.
TEST(ListingTime, UtcWholeSecondsOrEmpty) {
  EXPECT_EQ(FormatRFC3339OrEmpty(Time{}), "");
  EXPECT_EQ(FormatRFC3339OrEmpty(At("2024-01-01T10:00:07.9+05:30")), "2024-01-01T04:30:07Z");
}

// Text that does not parse gives the zero time, not an error. Blanks around it are trimmed, and
// the offset is kept instead of being turned into UTC.
TEST(InputTime, LenientParsing) {
  struct Case {
    const char* text;
    const char* want;  // RFC 3339 nano of the result, or "" for the zero time
  } cases[] = {
      {"2024-01-01T10:00:00Z", "2024-01-01T10:00:00Z"},
      {"  2024-01-01T10:00:00.123+01:00 ", "2024-01-01T10:00:00.123+01:00"},
      {"", ""},
      {"   ", ""},
      {"2024-01-01 10:00:00Z", ""},
      {"2024-01-01T10:00:00", ""},
      {"yesterday", ""},
  };
  for (const auto& c : cases) {
    Time t = ParseTimeRFC3339(c.text);
    if (*c.want == '\0') {
      EXPECT_TRUE(t.IsZero()) << c.text;
    } else {
      EXPECT_EQ(*FormatRFC3339Nano(t), c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace zeve::db

namespace zeve::db {
namespace {

TEST(TimeText, FastFormatterWritesWhatTheGeneralOneWrites) {
  std::vector<Time> times = {Time{}, testing::At("2024-02-29T23:59:59.000000001+14:00"),
                             testing::At("0000-01-01T00:00:00Z"),
                             testing::At("9999-12-31T23:59:59.999999999Z"),
                             testing::At("1969-12-31T23:59:59.5-09:30")};
  // The seed is fixed, so each run tests the same 2000 times and a failure can be repeated.
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 2000; ++i) {  // spread over the years 0..9999, offsets of both signs
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    Time t;
    t.unixSeconds = -62167219200 + static_cast<int64_t>(x % 315537897600ull);
    // Two rounds in three cut the value to whole microseconds, as 123456789 to 123456000, so that
    // dropping trailing zeros is tested beside full nine-digit fractions.
    t.nanos = static_cast<int32_t>((x >> 20) % 1'000'000'000) / (i % 3 == 0 ? 1 : 1000) *
              (i % 3 == 0 ? 1 : 1000);
    t.offsetSeconds = static_cast<int32_t>((x >> 40) % 50400) - 25200;
    // RFC 3339 offsets have no seconds, so the offset is cut toward zero to whole minutes, for
    // either sign.
    t.offsetSeconds -= t.offsetSeconds % 60;
    times.push_back(t);
  }
  for (const Time& t : times) {
    std::string fast;
    auto general = FormatRFC3339Nano(t);
    // Both must also refuse the same times, not just agree on the text of those they accept.
    EXPECT_EQ(AppendRFC3339Nano(fast, t), general.has_value());
    if (general) {
      EXPECT_EQ(fast, *general);
    }
  }
  std::string out = "x";
  // In UTC this falls in year 10000. The refusal must leave the caller's string as it was, with no
  // half-written time after the "x".
  EXPECT_FALSE(AppendRFC3339Nano(out, testing::At("9999-12-31T23:59:59-01:00").UTC()));
  EXPECT_EQ(out, "x");
}

}  // namespace
}  // namespace zeve::db
