// The operator's ZEVE_* settings from the process environment, read once while the configuration
// loads, so that every service gets them with the record it is built from and `zeve -check` can
// show which are in force. A default-constructed record is the node with none of them set.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zeve::config {

// Refill rate (tokens per second) and capacity of one kind of bridge call.
struct BridgeRate {
  double rps = 0;
  double burst = 0;
};

// The bridge's built-in rates by kind: heartbeat, delta, logs, categories.
std::map<std::string, BridgeRate, std::less<>> DefaultBridgeRates();

// One variable that was set (not blank), as the node took it.
struct EnvOverride {
  std::string name;
  std::string value;  // trimmed
  std::string note;   // empty: in force; else why the node does not use it
};

struct EnvironmentConfig {
  // ZEVE_BRIDGE_ALLOW_STALE_AUTH is "1": a confirmed key keeps working while the backend cannot
  // be reached, for MaxStaleAge (ZEVE_BRIDGE_MAX_STALE_SEC, else ..._HOURS; never negative).
  bool AllowStaleAuth = false;
  std::chrono::nanoseconds MaxStaleAge = std::chrono::hours(24);
  // ZEVE_BRIDGE_RATE_LIMIT is not "0"; ZEVE_BRIDGE_RL_MAX_KEYS (zero: no cap); the rate and burst
  // variables ZEVE_BRIDGE_RL_<KIND>_RPS and ..._BURST.
  bool RateLimit = true;
  int64_t RateLimitMaxKeys = 5000;
  std::map<std::string, BridgeRate, std::less<>> BridgeRates = DefaultBridgeRates();
  // ZEVE_ROTATE_ZEVE_TOKEN_ON_START is "1"; ZEVE_ROTATE_ZEVE_TOKEN_EVERY_HOURS (0: never).
  bool RotateTokenOnStart = false;
  int64_t RotateTokenEveryHours = 0;
  // ZEVE_STEAM_COMMUNITY_URL and ZEVE_MINECRAFT_AVATAR_URL, trailing "/" dropped.
  std::string SteamCommunityUrl = "https://steamcommunity.com";
  std::string MinecraftAvatarUrl = "https://minotar.net";
  // The variables above that were set, in this order.
  std::vector<EnvOverride> Overrides;
};

// The value of a variable; empty when it is not set.
using EnvLookup = std::function<std::string(std::string_view name)>;

// Reads every variable above through lookup (trimmed; blank counts as unset).
EnvironmentConfig ReadEnvironment(const EnvLookup& lookup);
// ReadEnvironment over the process environment.
EnvironmentConfig ReadProcessEnvironment();

// A rate or burst: empty or unreadable gives defaultValue, a negative number 0.
double ParseRateSetting(std::string_view text, double defaultValue);
// A count (decimal, optional sign): empty or unreadable gives defaultValue, a negative number 0.
int64_t ParseCountSetting(std::string_view text, int64_t defaultValue);
// Only the exact text "1" (after trimming) is on.
bool ParseSwitchOn(std::string_view text);
// Token rotation hours: a decimal integer with an optional sign (after trimming); empty,
// unreadable, zero or negative give 0.
int64_t ParseRotateEveryHours(std::string_view text);

}  // namespace zeve::config
