// The ZEVE_* variables into the configuration record: each variable's reading, the list of
// overrides `zeve -check` shows, and that the loader reads the process environment once.
#include "config/environment.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "config/config.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace zeve::config {
namespace {

using namespace std::chrono_literals;
using Vars = std::map<std::string, std::string, std::less<>>;

// Unset names come back as an empty string, just like names set to "", so a reading that starts
// here cannot tell the two apart. The lambda borrows vars by reference, which holds because the
// lookup runs while the caller's map is still alive.
EnvironmentConfig read(const Vars& vars) {
  return ReadEnvironment([&](std::string_view name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  });
}

// Labels a failing row with the variables it used, in the map's name order.
std::string show(const Vars& vars) {
  std::string out;
  for (const auto& [name, value] : vars) out += name + "=\"" + value + "\" ";
  return out.empty() ? "(none)" : out;
}

TEST(Environment, NoVariablesGiveTheDefaults) {
  const EnvironmentConfig env = read({});
  EXPECT_FALSE(env.AllowStaleAuth);
  EXPECT_EQ(env.MaxStaleAge, 24h);
  EXPECT_TRUE(env.RateLimit);
  EXPECT_EQ(env.RateLimitMaxKeys, 5000);
  const std::map<std::string, std::pair<double, double>> rates = {
      {"heartbeat", {2, 4}}, {"delta", {5, 10}}, {"logs", {20, 40}}, {"categories", {2, 4}}};
  // The size is checked first, so a kind missing from this table fails the test too; at() below
  // then covers the four expected names, with rps first and burst second in each pair.
  ASSERT_EQ(env.BridgeRates.size(), rates.size());
  for (const auto& [kind, want] : rates) {
    EXPECT_EQ(env.BridgeRates.at(kind).rps, want.first) << kind;
    EXPECT_EQ(env.BridgeRates.at(kind).burst, want.second) << kind;
  }
  EXPECT_FALSE(env.RotateTokenOnStart);
  EXPECT_EQ(env.RotateTokenEveryHours, 0);
  EXPECT_EQ(env.SteamCommunityUrl, "https://steamcommunity.com");
  EXPECT_EQ(env.MinecraftAvatarUrl, "https://minotar.net");
  EXPECT_TRUE(env.Overrides.empty());
  // A record built by hand is the same node.
  const EnvironmentConfig byHand;
  EXPECT_EQ(byHand.MaxStaleAge, env.MaxStaleAge);
  EXPECT_EQ(byHand.BridgeRates.size(), env.BridgeRates.size());
  EXPECT_EQ(byHand.SteamCommunityUrl, env.SteamCommunityUrl);
}

// Each row sets one variable and leaves the rest unset, then asks its predicate about the one
// field that variable feeds. A predicate carries no text, so the failure message shows the
// variables instead.
TEST(Environment, EachVariableSetsItsField) {
  struct Case {
    Vars vars;
    std::function<bool(const EnvironmentConfig&)> holds;
  };
  // Negative numbers are clamped to 0 ("-3" keys, "-5" rps), while text that is no number or
  // overflows a double keeps the default, so "abc" leaves logs at 20 rps and "1e999" leaves
  // categories at 2. URLs lose outer blanks and every trailing slash, and a blank URL counts as
  // not set.
  const Case cases[] = {
      {{{"ZEVE_BRIDGE_ALLOW_STALE_AUTH", "1"}}, [](auto& e) { return e.AllowStaleAuth; }},
      {{{"ZEVE_BRIDGE_ALLOW_STALE_AUTH", " 1\n"}}, [](auto& e) { return e.AllowStaleAuth; }},
      {{{"ZEVE_BRIDGE_RATE_LIMIT", "0"}}, [](auto& e) { return !e.RateLimit; }},
      {{{"ZEVE_BRIDGE_RATE_LIMIT", "  0 "}}, [](auto& e) { return !e.RateLimit; }},
      {{{"ZEVE_BRIDGE_RL_MAX_KEYS", "2"}}, [](auto& e) { return e.RateLimitMaxKeys == 2; }},
      {{{"ZEVE_BRIDGE_RL_MAX_KEYS", "-3"}}, [](auto& e) { return e.RateLimitMaxKeys == 0; }},
      {{{"ZEVE_BRIDGE_RL_HEARTBEAT_RPS", "0.5"}},
       [](auto& e) { return e.BridgeRates.at("heartbeat").rps == 0.5; }},
      {{{"ZEVE_BRIDGE_RL_HEARTBEAT_BURST", "1e1"}},
       [](auto& e) { return e.BridgeRates.at("heartbeat").burst == 10; }},
      {{{"ZEVE_BRIDGE_RL_DELTA_RPS", "-5"}},
       [](auto& e) { return e.BridgeRates.at("delta").rps == 0; }},
      {{{"ZEVE_BRIDGE_RL_DELTA_BURST", "3"}},
       [](auto& e) { return e.BridgeRates.at("delta").burst == 3; }},
      {{{"ZEVE_BRIDGE_RL_LOGS_RPS", "abc"}},
       [](auto& e) { return e.BridgeRates.at("logs").rps == 20; }},
      {{{"ZEVE_BRIDGE_RL_LOGS_BURST", "2.5"}},
       [](auto& e) { return e.BridgeRates.at("logs").burst == 2.5; }},
      {{{"ZEVE_BRIDGE_RL_CATEGORIES_RPS", "1e999"}},
       [](auto& e) { return e.BridgeRates.at("categories").rps == 2; }},
      {{{"ZEVE_BRIDGE_RL_CATEGORIES_BURST", "+7"}},
       [](auto& e) { return e.BridgeRates.at("categories").burst == 7; }},
      {{{"ZEVE_ROTATE_ZEVE_TOKEN_ON_START", " 1 "}},
       [](auto& e) { return e.RotateTokenOnStart; }},
      {{{"ZEVE_ROTATE_ZEVE_TOKEN_EVERY_HOURS", "24"}},
       [](auto& e) { return e.RotateTokenEveryHours == 24; }},
      {{{"ZEVE_STEAM_COMMUNITY_URL", " http://127.0.0.1:1234// "}},
       [](auto& e) { return e.SteamCommunityUrl == "http://127.0.0.1:1234"; }},
      {{{"ZEVE_MINECRAFT_AVATAR_URL", "https://mc.example/"}},
       [](auto& e) { return e.MinecraftAvatarUrl == "https://mc.example"; }},
      {{{"ZEVE_MINECRAFT_AVATAR_URL", "   "}},
       [](auto& e) { return e.MinecraftAvatarUrl == "https://minotar.net"; }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.holds(read(c.vars))) << show(c.vars);
  // Each case changes its field away from the default (or shows a default that holds).
  EXPECT_FALSE(cases[0].holds(read({})));
  // Index 16 is the Steam URL row, counted from 0. A row inserted before it shifts the index, and
  // this check would then look at another variable.
  EXPECT_FALSE(cases[16].holds(read({})));
}

// Outer white space is dropped and the remainder must equal "1", so "01", "true" and "1 1" all
// stay off. The off values go through the whole reading, the on values straight to the parser.
TEST(Environment, SwitchesNeedExactlyOne) {
  for (const char* off : {"", "0", "true", "yes", "2", "01", "1 1"}) {
    EXPECT_FALSE(read({{"ZEVE_BRIDGE_ALLOW_STALE_AUTH", off}}).AllowStaleAuth) << off;
    EXPECT_FALSE(read({{"ZEVE_ROTATE_ZEVE_TOKEN_ON_START", off}}).RotateTokenOnStart) << off;
  }
  for (const char* on : {"1", " 1 ", "\t1\n"}) EXPECT_TRUE(ParseSwitchOn(on)) << on;
}

TEST(Environment, RotationHours) {
  // Whatever is not a whole positive number ends at 0, which is also the default: a fraction, a
  // unit suffix, a double sign, a negative or a value beyond int64. The parser and the full
  // reading are held to the same result.
  const std::vector<std::pair<const char*, int64_t>> hours = {
      {"24", 24}, {" 24 ", 24}, {"+5", 5},     {"abc", 0},  {"0", 0},
      {"-3", 0},  {"", 0},      {"1.5", 0},    {"24h", 0},  {"+-1", 0},
      {"99999999999999999999", 0}};
  for (const auto& [text, want] : hours) {
    EXPECT_EQ(ParseRotateEveryHours(text), want) << text;
    EXPECT_EQ(read({{"ZEVE_ROTATE_ZEVE_TOKEN_EVERY_HOURS", text}}).RotateTokenEveryHours, want)
        << text;
  }
}

TEST(Environment, MaximumStaleAge) {
  struct Case {
    const char* seconds;  // nullptr: unset
    const char* hours;
    std::chrono::nanoseconds want;
  };
  // Seconds are tried first, by appending "s" and reading the text as a duration: "90" becomes
  // "90s", and "10m" becomes "10ms", ten milliseconds. If that does not read, hours get their
  // turn, so "1h" with "3" gives 3h. Negative values clamp to 0 and still count as read, which is
  // why "-5" beats "2". As nanoseconds, 9999999999 hours overflows 64 bits, so the 24h default
  // holds.
  const Case cases[] = {
      {nullptr, nullptr, 24h}, {"", "", 24h},
      {"90", nullptr, 90s},    {" 30 ", "5", 30s},
      {"abc", "2", 2h},        {"10m", nullptr, 10ms},  // "10m" + "s"
      {nullptr, "-3", 0ns},    {"-5", "2", 0ns},        // a readable seconds value wins, clamped
      {nullptr, "1.5", 90min}, {"0", "2", 0ns},
      {"1h", "3", 3h},                                        // "1hs" does not read
      {nullptr, "x", 24h},     {nullptr, "9999999999", 24h},  // out of range: not a duration
  };
  for (const auto& c : cases) {
    Vars vars;
    // A nullptr leaves the name out of the map, while "" puts it in with an empty value; the first
    // two rows expect 24h from both.
    if (c.seconds) vars["ZEVE_BRIDGE_MAX_STALE_SEC"] = c.seconds;
    if (c.hours) vars["ZEVE_BRIDGE_MAX_STALE_HOURS"] = c.hours;
    EXPECT_EQ(read(vars).MaxStaleAge.count(), c.want.count()) << show(vars);
  }
}

// The list follows the reader's own order, not the map's: SEC comes before HOURS although HOURS
// sorts first. Values appear trimmed, a blank one is left out, and a name the node does not read,
// such as HOME, is ignored. A value that lost or could not be used is still listed, with the
// reason in its note.
TEST(Environment, OverridesListWhatWasSetAndWhatTheNodeCannotUse) {
  const EnvironmentConfig env = read({{"ZEVE_BRIDGE_RATE_LIMIT", " 0 "},
                                      {"ZEVE_BRIDGE_RL_LOGS_BURST", "lots"},
                                      {"ZEVE_BRIDGE_MAX_STALE_SEC", "60"},
                                      {"ZEVE_BRIDGE_MAX_STALE_HOURS", "2"},
                                      {"ZEVE_MINECRAFT_AVATAR_URL", "   "},
                                      {"HOME", "/root"}});
  std::vector<std::string> listed;
  for (const EnvOverride& o : env.Overrides) listed.push_back(o.name + "=" + o.value + ";" + o.note);
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "ZEVE_BRIDGE_MAX_STALE_SEC=60;",
                        "ZEVE_BRIDGE_MAX_STALE_HOURS=2;ZEVE_BRIDGE_MAX_STALE_SEC wins",
                        "ZEVE_BRIDGE_RATE_LIMIT=0;",
                        "ZEVE_BRIDGE_RL_LOGS_BURST=lots;not a valid value; the default holds",
                    }));
}

TEST(Environment, NumericSettingReaders) {
  struct FloatCase {
    const char* value;
    double want;
  };
  // The fallback is 7, a value no valid row yields, so a 7 means the text was refused. Overflow
  // ("1e400") is refused, but underflow ("1e-400") is accepted as 0. One sign is allowed, two are
  // not.
  const FloatCase floats[] = {{"", 7},     {"  ", 7},   {"2.5", 2.5},  {" 2.5\n", 2.5},
                              {"-1", 0},   {"+3", 3},   {"1e3", 1000}, {".5", 0.5},
                              {"abc", 7},  {"1.5x", 7}, {"--1", 7},    {"+-1", 7},
                              {"0x10", 7}, {"nan", 7},  {"1e400", 7},  {"1e-400", 0}};
  for (const auto& c : floats) {
    EXPECT_DOUBLE_EQ(ParseRateSetting(c.value, 7), c.want) << "\"" << c.value << "\"";
  }
  struct IntCase {
    const char* value;
    int64_t want;
  };
  // Counts take whole numbers only, so "1e3" falls back to 9 here although a rate reads it as
  // 1000. "-0" is a readable zero and does not fall back.
  const IntCase ints[] = {{"", 9},    {"12", 12}, {" -4 ", 0}, {"+7", 7},
                          {"1.5", 9}, {"abc", 9}, {"1e3", 9},  {"99999999999999999999", 9},
                          {"-0", 0},  {"--2", 9}};
  for (const auto& c : ints) {
    EXPECT_EQ(ParseCountSetting(c.value, 9), c.want) << "\"" << c.value << "\"";
  }
}

// The loader takes the process environment once: a later change reaches no service.
TEST(Environment, LoadingReadsTheProcessEnvironmentOnce) {
  testsupport::TempDir dir;
  testsupport::WriteTextFile(dir.Join("config.yaml"), "instance:\n    registration_code: c\n");
  testsupport::ScopedEnv env;
  env.Set("ZEVE_BRIDGE_RL_MAX_KEYS", "7").Set("ZEVE_STEAM_COMMUNITY_URL", "http://steam.test/");
  auto cfg = LoadWithBaseUrl(dir.Join("config.yaml"), "");
  ASSERT_TRUE(cfg) << cfg.error().message();
  // Changed after the load on purpose: the record must still say 7, since its fields hold values
  // read earlier and do not look the variable up again.
  env.Set("ZEVE_BRIDGE_RL_MAX_KEYS", "8");
  EXPECT_EQ(cfg->Env.RateLimitMaxKeys, 7);
  EXPECT_EQ(cfg->Env.SteamCommunityUrl, "http://steam.test");
  ASSERT_EQ(cfg->Env.Overrides.size(), 2u);
  EXPECT_EQ(cfg->Env.Overrides[0].name, "ZEVE_BRIDGE_RL_MAX_KEYS");
}

}  // namespace
}  // namespace zeve::config
