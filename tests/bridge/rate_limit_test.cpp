/*
 * Exercises the bridge's rate limiter as a token bucket per server key and kind of call, on a
 * clock that moves only when a test advances it. A test fills vars, calls Make to turn them into
 * settings and a limiter, then uses Drain to count how many calls pass at one instant. Advancing
 * the clock and draining again measures the refill. The order matters: vars must be set before
 * Make, and a bucket has to be emptied before a refill can be seen.
 */
#include "bridge/rate_limit.hpp"

#include <gtest/gtest.h>

#include "bridge_test_support.hpp"

namespace zeve::bridge {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

// The variables go through the configuration's reader, as at start-up, into the record the
// limiter is built from; the process environment plays no part.
class RateLimiterTest : public ::testing::Test {
 protected:
  // An unset variable reaches the reader as an empty string, so unset and empty look the same to
  // it. The limiter reads time through the fixture's clock member, which it must not outlive;
  // limiters made in one test share that clock.
  std::unique_ptr<BridgeRateLimiter> Make() {
    config::EnvironmentConfig env = config::ReadEnvironment([this](std::string_view name) {
      auto it = vars.find(name);
      return it == vars.end() ? std::string() : it->second;
    });
    return NewBridgeRateLimiter(env, clock.Fn());
  }
  // How many calls in a row pass at the current instant (stops at limit).
  static int Drain(BridgeRateLimiter& rl, std::string_view key, std::string_view kind,
                   int limit = 1000) {
    // The limit ends the loop when nothing is ever refused. A result equal to limit therefore
    // means "no refusal seen", not a burst of that size.
    int n = 0;
    while (n < limit && rl.Allow(key, kind)) ++n;
    return n;
  }

  // The transparent comparator lets find take the string_view directly, without building a string.
  std::map<std::string, std::string, std::less<>> vars;
  FakeClock clock;
};

TEST_F(RateLimiterTest, DefaultBurstsAndRefillPerKind) {
  struct Case {
    const char* kind;
    int burst;
    std::chrono::milliseconds refillWait;
    int refilled;
  };
  // The refill is rate times wait: delta gets 5 per second for 1000ms, so 5 calls pass, while
  // categories gets 2 per second for 1500ms, so 3 pass. Each wait is too short to reach the burst,
  // so the cap does not hide a wrong rate.
  const Case cases[] = {
      {"heartbeat", 4, 500ms, 1},  // 2 per second
      {"delta", 10, 1000ms, 5},
      {"logs", 40, 1000ms, 20},
      {"categories", 4, 1500ms, 3},
  };
  for (const auto& c : cases) {
    auto rl = Make();
    EXPECT_EQ(Drain(*rl, "srv", c.kind), c.burst) << c.kind;
    clock.Advance(c.refillWait);
    EXPECT_EQ(Drain(*rl, "srv", c.kind), c.refilled) << c.kind;
  }
}

TEST_F(RateLimiterTest, FractionalTokensAccumulateAndRefusalsSpendNothing) {
  auto rl = Make();
  ASSERT_EQ(Drain(*rl, "srv", "heartbeat"), 4);
  clock.Advance(250ms);  // half a token
  EXPECT_FALSE(rl->Allow("srv", "heartbeat"));
  clock.Advance(250ms);  // the half kept across the refusal makes a whole token
  EXPECT_TRUE(rl->Allow("srv", "heartbeat"));
  EXPECT_FALSE(rl->Allow("srv", "heartbeat"));
}

TEST_F(RateLimiterTest, RefillIsCappedAtBurst) {
  auto rl = Make();
  ASSERT_EQ(Drain(*rl, "srv", "heartbeat"), 4);
  // An hour at 2 per second would be 7200 tokens, but the bucket holds only 4.
  clock.Advance(1h);
  EXPECT_EQ(Drain(*rl, "srv", "heartbeat"), 4);
}

TEST_F(RateLimiterTest, ClockGoingBackwardsAddsNothing) {
  auto rl = Make();
  ASSERT_EQ(Drain(*rl, "srv", "heartbeat"), 4);
  clock.Advance(-5s);
  EXPECT_FALSE(rl->Allow("srv", "heartbeat"));
}

TEST_F(RateLimiterTest, BucketsArePerServerAndKind) {
  auto rl = Make();
  ASSERT_EQ(Drain(*rl, "alpha", "delta"), 10);
  EXPECT_FALSE(rl->Allow("alpha", "delta"));
  EXPECT_TRUE(rl->Allow("beta", "delta"));
  EXPECT_TRUE(rl->Allow("alpha", "logs"));
}

TEST_F(RateLimiterTest, KeysAreTrimmedAndLowerCased) {
  auto rl = Make();
  ASSERT_EQ(Drain(*rl, "  MyServer\t", "heartbeat"), 4);
  EXPECT_FALSE(rl->Allow("myserver", "heartbeat"));
  EXPECT_FALSE(rl->Allow("MYSERVER", "heartbeat"));
  // One bucket for three spellings shows that they were the same key, not merely refused alike.
  EXPECT_EQ(rl->BucketCount(), 1u);
}

TEST_F(RateLimiterTest, EmptyKeyIsRefusedAndUnknownKindAllowed) {
  auto rl = Make();
  EXPECT_FALSE(rl->Allow("", "heartbeat"));
  EXPECT_FALSE(rl->Allow("   ", "heartbeat"));
  // 1000 is Drain's own limit, so no call was refused. The count of 0 below shows that neither
  // refused empty keys nor unknown kinds leave a bucket behind.
  EXPECT_EQ(Drain(*rl, "srv", "something-else"), 1000);
  EXPECT_EQ(rl->BucketCount(), 0u);
}

TEST_F(RateLimiterTest, SwitchedOffOnlyByZero) {
  struct Case {
    const char* value;
    bool limited;
  };
  const Case cases[] = {{"0", false}, {"  0 ", false}, {"false", true}, {"no", true},
                        {"00", true}, {"", true},      {"1", true}};
  for (const auto& c : cases) {
    // Assignment replaces the whole map, so no setting carries over from the case before.
    vars = {{"ZEVE_BRIDGE_RATE_LIMIT", c.value}};
    auto rl = Make();
    int passed = Drain(*rl, "srv", "heartbeat", 50);
    EXPECT_EQ(passed, c.limited ? 4 : 50) << "ZEVE_BRIDGE_RATE_LIMIT=\"" << c.value << "\"";
  }
}

TEST_F(RateLimiterTest, RateAndBurstVariables) {
  struct Case {
    const char* variable;
    const char* value;
    const char* kind;
    int burst;  // passes at the first instant
    std::chrono::milliseconds wait;
    int refilled;  // passes after wait
  };
  // Each row overrides one variable and the other settings keep their defaults. A logs burst of
  // 2.5 passes 2 calls and leaves half a token; a second at 20 per second refills it to 2.5 again,
  // so 2 more pass. A rate of zero or below blocks even the first call, whereas "abc", "nan" and
  // the overflowing "1e999" fall back to the default.
  const Case cases[] = {
      {"ZEVE_BRIDGE_RL_DELTA_RPS", "0", "delta", 0, 10s, 0},
      {"ZEVE_BRIDGE_RL_DELTA_RPS", "-5", "delta", 0, 10s, 0},
      {"ZEVE_BRIDGE_RL_DELTA_RPS", "abc", "delta", 10, 200ms, 1},  // default 5 per second
      {"ZEVE_BRIDGE_RL_DELTA_RPS", " 0.5 ", "delta", 10, 2000ms, 1},
      {"ZEVE_BRIDGE_RL_LOGS_BURST", "0.5", "logs", 0, 10s, 0},  // never a whole token
      {"ZEVE_BRIDGE_RL_LOGS_BURST", "2.5", "logs", 2, 1000ms, 2},
      {"ZEVE_BRIDGE_RL_HEARTBEAT_BURST", "1e1", "heartbeat", 10, 500ms, 1},
      {"ZEVE_BRIDGE_RL_HEARTBEAT_RPS", "+10", "heartbeat", 4, 100ms, 1},
      {"ZEVE_BRIDGE_RL_CATEGORIES_BURST", "nan", "categories", 4, 500ms, 1},
      {"ZEVE_BRIDGE_RL_CATEGORIES_RPS", "1e999", "categories", 4, 500ms, 1},
  };
  for (const auto& c : cases) {
    vars = {{c.variable, c.value}};
    auto rl = Make();
    EXPECT_EQ(Drain(*rl, "srv", c.kind), c.burst) << c.variable << "=" << c.value;
    clock.Advance(c.wait);
    EXPECT_EQ(Drain(*rl, "srv", c.kind), c.refilled) << c.variable << "=" << c.value;
  }
}

TEST_F(RateLimiterTest, SettingsAreTakenOnceAtConstruction) {
  auto rl = Make();
  vars = {{"ZEVE_BRIDGE_RATE_LIMIT", "0"}, {"ZEVE_BRIDGE_RL_HEARTBEAT_BURST", "100"}};
  EXPECT_EQ(Drain(*rl, "srv", "heartbeat"), 4);
}

TEST_F(RateLimiterTest, KeyCapDropsIdleBucketsFirstThenAnyToStayUnderCap) {
  vars = {{"ZEVE_BRIDGE_RL_MAX_KEYS", "2"}};
  auto rl = Make();
  ASSERT_EQ(Drain(*rl, "a", "heartbeat"), 4);
  // Past the ten-minute idle limit, so "a" counts as idle while "b", used next, does not.
  clock.Advance(11min);
  ASSERT_EQ(Drain(*rl, "b", "heartbeat"), 4);
  EXPECT_EQ(rl->BucketCount(), 2u);
  // A third server: the idle bucket of "a" goes, the busy one of "b" stays (still empty).
  EXPECT_TRUE(rl->Allow("c", "heartbeat"));
  EXPECT_EQ(rl->BucketCount(), 2u);
  // A refusal proves the bucket of "b" survived: had it been dropped, this call would have met a
  // new, full one.
  EXPECT_FALSE(rl->Allow("b", "heartbeat"));
  // Nothing idle now: "a" comes back full and some bucket is dropped to keep the cap.
  EXPECT_TRUE(rl->Allow("a", "heartbeat"));
  EXPECT_EQ(rl->BucketCount(), 2u);
  // Which bucket gives way is left open here, so only the size is checked.
  for (const char* key : {"d", "e", "f", "b", "c"}) {
    rl->Allow(key, "heartbeat");
    EXPECT_LE(rl->BucketCount(), 2u) << key;
  }
}

// Two hours is far past the idle limit, yet "a" stays: with a key cap set, idle buckets are not
// dropped while there is room.
TEST_F(RateLimiterTest, IdleBucketsSurviveWhileUnderTheCap) {
  auto rl = Make();  // cap 5000
  ASSERT_EQ(Drain(*rl, "a", "heartbeat"), 4);
  clock.Advance(2h);
  EXPECT_TRUE(rl->Allow("b", "heartbeat"));
  EXPECT_EQ(rl->BucketCount(), 2u);
}

TEST_F(RateLimiterTest, WithoutCapIdleSweepRunsOnEveryCallAfterTenMinutes) {
  vars = {{"ZEVE_BRIDGE_RL_MAX_KEYS", "0"}};
  auto rl = Make();
  ASSERT_TRUE(rl->Allow("a", "heartbeat"));
  clock.Advance(10min);  // exactly the idle limit: kept
  ASSERT_TRUE(rl->Allow("b", "heartbeat"));
  EXPECT_EQ(rl->BucketCount(), 2u);
  clock.Advance(1ns);  // just past it: dropped
  ASSERT_TRUE(rl->Allow("b", "heartbeat"));
  EXPECT_EQ(rl->BucketCount(), 1u);
  // Unlimited number of buckets while they are in use.
  for (int i = 0; i < 100; ++i) rl->Allow("s" + std::to_string(i), "logs");
  // The 100 new servers plus "b", which is still in use.
  EXPECT_EQ(rl->BucketCount(), 101u);
}

TEST_F(RateLimiterTest, NegativeKeyCapMeansNoCap) {
  vars = {{"ZEVE_BRIDGE_RL_MAX_KEYS", "-3"}};
  auto rl = Make();
  for (int i = 0; i < 10; ++i) rl->Allow("s" + std::to_string(i), "logs");
  EXPECT_EQ(rl->BucketCount(), 10u);
}

}  // namespace
}  // namespace zeve::bridge

namespace zeve::bridge {
namespace {

TEST_F(RateLimiterTest, BucketCountIsBoundedWhateverTheKeyCapSays) {
  for (const char* cap : {"0", "-1", "1000000"}) {
    vars = {{"ZEVE_BRIDGE_RL_MAX_KEYS", cap}};
    auto rl = Make();
    // The extra 100 servers force buckets out, both with no key cap and with one larger than
    // kMaxBuckets.
    for (size_t i = 0; i < BridgeRateLimiter::kMaxBuckets + 100; ++i) {
      rl->Allow("srv-" + std::to_string(i), "logs");
    }
    EXPECT_EQ(rl->BucketCount(), BridgeRateLimiter::kMaxBuckets) << cap;
    // The most recent ones stay: the last server still has tokens spent from its bucket.
    EXPECT_EQ(Drain(*rl, "srv-" + std::to_string(BridgeRateLimiter::kMaxBuckets + 99), "logs"), 39)
        << cap;
  }
}

TEST_F(RateLimiterTest, LongKeysKeepTheirOwnBucketsAndTheirNormalForm) {
  auto rl = Make();
  // 65536 characters. The next key differs only in one character after them, so cutting keys to a
  // shorter length would merge the two servers and the second Drain would give 0.
  const std::string longA(64 << 10, 'a');
  ASSERT_EQ(Drain(*rl, longA, "heartbeat"), 4);
  EXPECT_EQ(Drain(*rl, longA + "b", "heartbeat"), 4);  // another server
  std::string upper(64 << 10, 'A');
  EXPECT_EQ(Drain(*rl, "  " + upper + " ", "heartbeat"), 0);  // the same server
  EXPECT_EQ(rl->BucketCount(), 2u);
}

}  // namespace
}  // namespace zeve::bridge
