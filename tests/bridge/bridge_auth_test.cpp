// The key validator against a scripted backend: caching, expiry, the stale fallback, the sweep.
#include "bridge/auth.hpp"

#include <gtest/gtest.h>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include <cctype>
#include <stdexcept>

#include "bridge_test_support.hpp"

namespace zeve::bridge {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

// Stands in for the backend: by default it confirms every key for the server id it is asked
// about; a test can make it reject, fail or go down.
struct ScriptedBackend {
  enum class Mode { kConfirm, kOtherCase, kReject, kStatus500, kDown, kThrow };
  Mode mode = Mode::kConfirm;
  std::vector<BridgeAuthRequest> seen;
  int yieldsBeforeReply = 0;         // lets other coroutines run while a call is in flight
  std::function<void()> duringCall;  // runs while the call is in flight

  boost::asio::awaitable<Result<BridgeAuthReply>> Handle(BridgeAuthRequest request) {
    seen.push_back(request);
    for (int i = 0; i < yieldsBeforeReply; ++i) {
      co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                 boost::asio::use_awaitable);
    }
    if (duringCall) duringCall();
    switch (mode) {
      case Mode::kDown:
        co_return Fail("dial tcp: connection refused");
      case Mode::kThrow:
        throw std::runtime_error("client blew up");
      case Mode::kReject:
        co_return BridgeAuthReply{401, R"({"error":"nope"})"};
      case Mode::kStatus500:
        co_return BridgeAuthReply{500, "oops"};
      case Mode::kConfirm:
      case Mode::kOtherCase:
        break;
    }
    auto url = boost::urls::parse_uri(request.url);
    std::string serverId;
    for (auto p : url->params()) {
      if (p.key == "serverId") serverId = p.value;
    }
    if (mode == Mode::kOtherCase) {
      for (char& ch : serverId)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    co_return BridgeAuthReply{200, R"({"ok":true,"serverId":")" + serverId + R"("})"};
  }
};

// "true", "false" or "error: <message>", for readable failures.
std::string Show(const Result<bool>& r) {
  if (!r) return "error: " + r.error().message();
  return *r ? "true" : "false";
}

class BridgeAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = ScriptedBackend{};
    Build(false, 24h);
  }
  // A fresh validator with these stale settings (its cache starts empty).
  void Build(bool allowStale, std::chrono::nanoseconds maxStale) {
    validator = NewBridgeAuthValidator(BridgeAuthOptions{
        .backendUrl = [this] { return backendUrl; },
        .fetch = [this](BridgeAuthRequest r) { return backend.Handle(std::move(r)); },
        .clock = clock.Fn(),
        .allowStale = allowStale,
        .maxStale = maxStale,
    });
  }

  Result<bool> Validate(std::string serverId, std::string apiKey) {
    return testing::RunToCompletion(ctx,
                                    validator->Validate(std::move(serverId), std::move(apiKey)));
  }
  size_t Calls() const { return backend.seen.size(); }

  FakeClock clock;
  ScriptedBackend backend;
  std::string backendUrl = "http://backend.test";
  boost::asio::io_context ctx;
  std::unique_ptr<BridgeAuthValidator> validator;
};

TEST_F(BridgeAuthTest, ConfirmationIsCachedForFiveMinutesFromTheStartOfTheCall) {
  // The backend takes a while; freshness still counts from the start of the call.
  backend.duringCall = [this] { clock.Advance(3s); };
  ASSERT_EQ(Show(Validate("srv", "key")), "true");
  backend.duringCall = nullptr;
  ASSERT_EQ(Calls(), 1u);
  EXPECT_EQ(backend.seen[0].url, "http://backend.test/v1/bridge/ingest-url?serverId=srv");
  EXPECT_EQ(backend.seen[0].headers.at(0).second, "key");

  clock.Advance(5min - 3s - 1ns);
  backend.mode = ScriptedBackend::Mode::kDown;  // a cached answer needs no backend
  EXPECT_EQ(Show(Validate("srv", "key")), "true");
  EXPECT_EQ(Calls(), 1u);

  clock.Advance(1ns);  // exactly five minutes after the start: expired
  backend.mode = ScriptedBackend::Mode::kConfirm;
  EXPECT_EQ(Show(Validate("srv", "key")), "true");
  EXPECT_EQ(Calls(), 2u);
}

TEST_F(BridgeAuthTest, EntriesAreKeyedByServerAndKey) {
  ASSERT_EQ(Show(Validate("one", "key")), "true");
  ASSERT_EQ(Show(Validate("two", "key")), "true");
  ASSERT_EQ(Show(Validate("one", "other key")), "true");
  EXPECT_EQ(Calls(), 3u);
  EXPECT_EQ(validator->CachedEntries(), 3u);
  ASSERT_EQ(Show(Validate("two", "key")), "true");
  EXPECT_EQ(Calls(), 3u);
}

TEST_F(BridgeAuthTest, CacheKeyHoldsOnlyTheDigestOfTheKey) {
  auto key = cacheKey("srv", "key");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, "srv:2c70e12b7a0646f92279f427c7b38e7334d8e5389cff167a1dc30e73f826b683");
  EXPECT_EQ(*cacheKey("srv", ""),
            "srv:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(BridgeAuthTest, MissingInputsFailWithoutBackendCall) {
  struct Case {
    const char* serverId;
    const char* apiKey;
    const char* backendUrl;
    const char* wantPrefix;
  };
  const Case cases[] = {
      {"", "key", "http://b", "missing serverID"},
      {" \t", "key", "http://b", "missing serverID"},
      {"srv", "", "http://b", "missing apiKey"},
      {"srv", "   ", "http://b", "missing apiKey"},
      {"srv", "key", "", "missing backend base url"},
      {"srv", "key", "  /  ", "missing backend base url"},
      {"srv", "key", "http://[::1", "invalid backend url: "},
  };
  for (const auto& c : cases) {
    backendUrl = c.backendUrl;
    auto got = Validate(c.serverId, c.apiKey);
    ASSERT_FALSE(got.has_value()) << c.serverId << "/" << c.apiKey << "/" << c.backendUrl;
    EXPECT_TRUE(got.error().message().starts_with(c.wantPrefix)) << got.error().message();
  }
  EXPECT_EQ(Calls(), 0u);
}

TEST_F(BridgeAuthTest, BackendUrlIsReadOnEveryCall) {
  ASSERT_EQ(Show(Validate("srv", "key")), "true");
  backendUrl = "https://elsewhere.test/base/";
  ASSERT_EQ(Show(Validate("srv2", "key")), "true");
  ASSERT_EQ(Calls(), 2u);
  EXPECT_EQ(backend.seen[1].url, "https://elsewhere.test/base/v1/bridge/ingest-url?serverId=srv2");
}

TEST_F(BridgeAuthTest, OutcomesOfBackendReplies) {
  struct Case {
    ScriptedBackend::Mode mode;
    std::optional<bool> want;  // nullopt: an error
    const char* wantError;
    size_t entriesAfter;  // an earlier, expired confirmation is in the cache
  };
  using M = ScriptedBackend::Mode;
  const Case cases[] = {
      {M::kConfirm, true, "", 1},
      {M::kReject, false, "", 0},
      {M::kStatus500, std::nullopt, "backend validation failed: status=500", 1},
      {M::kDown, std::nullopt, "dial tcp: connection refused", 1},
      {M::kThrow, std::nullopt, "client blew up", 1},
  };
  for (const auto& c : cases) {
    SetUp();
    ASSERT_EQ(Show(Validate("srv", "key")), "true");
    clock.Advance(6min);
    backend.mode = c.mode;
    auto got = Validate("srv", "key");
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.wantError);
    }
    EXPECT_EQ(validator->CachedEntries(), c.entriesAfter) << static_cast<int>(c.mode);
  }
}

TEST_F(BridgeAuthTest, UnconfirmedServerIdRemovesTheEntry) {
  ASSERT_EQ(Show(Validate("srv", "key")), "true");
  clock.Advance(6min);
  // The backend knows the key, but answers for another server id (letter case matters).
  backend.mode = ScriptedBackend::Mode::kOtherCase;
  EXPECT_EQ(Show(Validate("srv", "key")), "false");
  EXPECT_EQ(validator->CachedEntries(), 0u);
}

TEST_F(BridgeAuthTest, StaleFallbackHonoursRecentConfirmationsOnly) {
  Build(true, 24h);
  ASSERT_EQ(Show(Validate("srv", "key")), "true");
  backend.mode = ScriptedBackend::Mode::kDown;

  clock.Advance(23h);
  EXPECT_EQ(Show(Validate("srv", "key")), "true");  // default maximum: 24 hours
  clock.Advance(1h);
  EXPECT_EQ(Show(Validate("srv", "key")), "true");  // exactly the maximum still counts
  clock.Advance(1ns);
  auto tooOld = Validate("srv", "key");
  ASSERT_FALSE(tooOld.has_value());
  EXPECT_EQ(tooOld.error().message(), "dial tcp: connection refused");
  EXPECT_EQ(validator->CachedEntries(), 0u);

  // Gone for good.
  EXPECT_FALSE(Validate("srv", "key").has_value());
}

TEST_F(BridgeAuthTest, StaleFallbackOnlyWhenAllowed) {
  for (bool allowed : {true, false}) {
    SetUp();
    Build(allowed, 24h);
    ASSERT_EQ(Show(Validate("srv", "key")), "true");
    clock.Advance(1h);
    backend.mode = ScriptedBackend::Mode::kDown;
    auto got = Validate("srv", "key");
    EXPECT_EQ(got.has_value(), allowed) << allowed;
    // With the fallback off the cache is left alone.
    EXPECT_EQ(validator->CachedEntries(), 1u) << allowed;
  }
}

TEST_F(BridgeAuthTest, StaleFallbackWithZeroAgeRemovesTheEntry) {
  Build(true, 0s);
  ASSERT_EQ(Show(Validate("srv", "key")), "true");
  clock.Advance(6min);
  backend.mode = ScriptedBackend::Mode::kDown;
  EXPECT_FALSE(Validate("srv", "key").has_value());
  EXPECT_EQ(validator->CachedEntries(), 0u);
}

TEST_F(BridgeAuthTest, StaleFallbackWithoutEntryFails) {
  Build(true, 24h);
  ASSERT_EQ(Show(Validate("other", "key")), "true");
  backend.mode = ScriptedBackend::Mode::kDown;
  EXPECT_FALSE(Validate("srv", "key").has_value());
  EXPECT_EQ(validator->CachedEntries(), 1u);
}

TEST_F(BridgeAuthTest, RejectedKeyCannotComeBackThroughTheFallback) {
  Build(true, 24h);
  ASSERT_EQ(Show(Validate("srv", "key")), "true");
  clock.Advance(6min);
  backend.mode = ScriptedBackend::Mode::kReject;
  ASSERT_EQ(Show(Validate("srv", "key")), "false");
  backend.mode = ScriptedBackend::Mode::kDown;
  EXPECT_FALSE(Validate("srv", "key").has_value());
}

class BridgeAuthSweepTest : public BridgeAuthTest {
 protected:
  // One entry confirmed 25 hours ago, then fresh ones up to `total` entries in all.
  void Fill(size_t total) {
    ASSERT_EQ(Show(Validate("ancient", "key")), "true");
    clock.Advance(25h);
    testing::RunToCompletion(ctx, [this, total]() -> boost::asio::awaitable<int> {
      for (size_t i = 1; i < total; ++i) {
        auto ok = co_await validator->Validate("srv-" + std::to_string(i), "key");
        EXPECT_EQ(Show(ok), "true");
      }
      co_return 0;
    }());
  }
};

TEST_F(BridgeAuthSweepTest, TwoThousandEntriesDoNotSweep) {
  Fill(2000);
  EXPECT_EQ(validator->CachedEntries(), 2000u);
}

TEST_F(BridgeAuthSweepTest, InsertionPastTwoThousandDropsEntriesOlderThanMaximum) {
  Fill(2001);
  EXPECT_EQ(validator->CachedEntries(), 2000u);
  // The survivor count says one went; every fresh one still answers from the cache, so it was
  // the old one.
  const size_t calls = Calls();
  backend.mode = ScriptedBackend::Mode::kDown;
  for (size_t i = 1; i < 2001; ++i) {
    ASSERT_EQ(Show(Validate("srv-" + std::to_string(i), "key")), "true") << i;
  }
  EXPECT_EQ(Calls(), calls);
}

TEST_F(BridgeAuthSweepTest, ZeroMaximumDisablesTheSweep) {
  Build(false, 0s);
  Fill(2001);
  EXPECT_EQ(validator->CachedEntries(), 2001u);
}

TEST_F(BridgeAuthTest, ConcurrentValidationsShareNoLockAcrossTheBackendCall) {
  ASSERT_EQ(Show(Validate("cached", "key")), "true");
  backend.yieldsBeforeReply = 3;
  std::vector<std::string> finished;
  auto run = [&](std::string serverId) -> boost::asio::awaitable<void> {
    auto ok = co_await validator->Validate(serverId, "key");
    EXPECT_EQ(Show(ok), "true") << serverId;
    finished.push_back(serverId);
  };
  boost::asio::co_spawn(ctx, run("new"), boost::asio::detached);
  boost::asio::co_spawn(ctx, run("new"), boost::asio::detached);
  boost::asio::co_spawn(ctx, run("cached"), boost::asio::detached);
  ctx.restart();
  ctx.run();
  // The two callers of the unconfirmed key shared one backend call; the cached one answered
  // meanwhile.
  EXPECT_EQ(finished, (std::vector<std::string>{"cached", "new", "new"}));
  EXPECT_EQ(Calls(), 2u);
  EXPECT_EQ(validator->CachedEntries(), 2u);
}

// Askers of one key while its call is in flight all get that call's verdict; a key for another
// server id (or another key) is a call of its own.
TEST_F(BridgeAuthTest, ValidationsInFlightAreSharedPerServerAndKey) {
  struct Case {
    ScriptedBackend::Mode mode;
    std::string expected;
  };
  const Case cases[] = {
      {ScriptedBackend::Mode::kConfirm, "true"},
      {ScriptedBackend::Mode::kReject, "false"},
      {ScriptedBackend::Mode::kDown, "error: dial tcp: connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    SetUp();
    backend.mode = c.mode;
    backend.yieldsBeforeReply = 3;
    std::vector<std::string> outcomes;
    auto run = [&](std::string serverId, std::string key) -> boost::asio::awaitable<void> {
      auto ok = co_await validator->Validate(serverId, key);
      outcomes.push_back(serverId + "/" + key + " " + Show(ok));
    };
    for (int i = 0; i < 4; ++i) {
      boost::asio::co_spawn(ctx, run("srv", "key"), boost::asio::detached);
    }
    boost::asio::co_spawn(ctx, run("other", "key"), boost::asio::detached);
    boost::asio::co_spawn(ctx, run("srv", "key2"), boost::asio::detached);
    ctx.restart();
    ctx.run();
    EXPECT_EQ(Calls(), 3u);
    ASSERT_EQ(outcomes.size(), 6u);
    for (const auto& outcome : outcomes) {
      EXPECT_TRUE(outcome.ends_with(" " + c.expected)) << outcome;
    }
    EXPECT_EQ(validator->ValidationsInFlight(), 0u);
  }
}

// Past the cap of distinct calls in flight a new key is not sent to the backend: it is refused,
// unless the stale fallback vouches for it; askers of a key already in flight still share it.
TEST_F(BridgeAuthTest, DistinctValidationsInFlightAreCapped) {
  validator = NewBridgeAuthValidator(BridgeAuthOptions{
      .backendUrl = [this] { return backendUrl; },
      .fetch = [this](BridgeAuthRequest r) { return backend.Handle(std::move(r)); },
      .clock = clock.Fn(),
      .maxInFlight = 1,
      .allowStale = true,
  });
  ASSERT_EQ(Show(Validate("known", "key")), "true");
  clock.Advance(10min);  // no longer fresh: it needs a call, or the stale fallback
  backend.yieldsBeforeReply = 3;
  std::vector<std::string> outcomes;
  auto run = [&](std::string serverId) -> boost::asio::awaitable<void> {
    auto ok = co_await validator->Validate(serverId, "key");
    outcomes.push_back(serverId + " " + Show(ok));
  };
  boost::asio::co_spawn(ctx, run("first"), boost::asio::detached);
  boost::asio::co_spawn(ctx, run("first"), boost::asio::detached);
  boost::asio::co_spawn(ctx, run("second"), boost::asio::detached);
  boost::asio::co_spawn(ctx, run("known"), boost::asio::detached);
  ctx.restart();
  ctx.run();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"second error: too many key validations in flight",
                                                "known true", "first true", "first true"}));
  EXPECT_EQ(Calls(), 2u);  // "known" once before, "first" once
  // Once the call is done, a new key gets its own.
  EXPECT_EQ(Show(Validate("second", "key")), "true");
  EXPECT_EQ(Calls(), 3u);
}

}  // namespace
}  // namespace zeve::bridge

namespace zeve::bridge {
namespace {

// The cache is bounded in entries (least recently used forgotten first) and in bytes (a long
// server id enters its key by digest), whatever ids the callers make up.
TEST_F(BridgeAuthSweepTest, CacheKeepsTheMostRecentlyUsedEntriesUpToItsCap) {
  Build(false, 0s);  // no age sweep: only the cap removes entries
  ASSERT_EQ(Show(Validate("srv-first", "key")), "true");
  ASSERT_EQ(Show(Validate("srv-kept", "key")), "true");
  testing::RunToCompletion(ctx, [this]() -> boost::asio::awaitable<int> {
    for (size_t i = 0; i < BridgeAuthValidator::kMaxEntries + 50; ++i) {
      if (i % 1000 == 0) {
        auto kept = co_await validator->Validate("srv-kept", "key");
        EXPECT_EQ(Show(kept), "true");
      }
      auto ok = co_await validator->Validate("flood-" + std::to_string(i), "key");
      EXPECT_EQ(Show(ok), "true");
    }
    co_return 0;
  }());
  EXPECT_EQ(validator->CachedEntries(), BridgeAuthValidator::kMaxEntries);
  const size_t calls = Calls();
  EXPECT_EQ(Show(Validate("srv-kept", "key")), "true");
  EXPECT_EQ(Calls(), calls);  // still cached
  EXPECT_EQ(Show(Validate("srv-first", "key")), "true");
  EXPECT_EQ(Calls(), calls + 1);  // forgotten: asked again
}

TEST_F(BridgeAuthTest, LongServerIdsAreCachedByDigest) {
  const std::string longA(64 << 10, 'a');
  const std::string longB = longA + "b";
  EXPECT_EQ(Show(Validate(longA, "key")), "true");
  EXPECT_EQ(Show(Validate(longA, "key")), "true");
  EXPECT_EQ(Calls(), 1u);
  EXPECT_EQ(Show(Validate(longB, "key")), "true");
  EXPECT_EQ(Calls(), 2u);
  EXPECT_EQ(validator->CachedEntries(), 2u);
}

}  // namespace
}  // namespace zeve::bridge
