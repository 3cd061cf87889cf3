#include "config/environment.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "util/duration.hpp"
#include "util/text.hpp"

namespace zeve::config {
namespace {

struct RateVariables {
  const char* kind;
  const char* rateVariable;
  double rate;
  const char* burstVariable;
  double burst;
};

constexpr RateVariables kRates[] = {
    {"heartbeat", "ZEVE_BRIDGE_RL_HEARTBEAT_RPS", 2, "ZEVE_BRIDGE_RL_HEARTBEAT_BURST", 4},
    {"delta", "ZEVE_BRIDGE_RL_DELTA_RPS", 5, "ZEVE_BRIDGE_RL_DELTA_BURST", 10},
    {"logs", "ZEVE_BRIDGE_RL_LOGS_RPS", 20, "ZEVE_BRIDGE_RL_LOGS_BURST", 40},
    {"categories", "ZEVE_BRIDGE_RL_CATEGORIES_RPS", 2, "ZEVE_BRIDGE_RL_CATEGORIES_BURST", 4},
};

constexpr std::string_view kDefaultHolds = "not a valid value; the default holds";

// Strips one leading sign so the digits can go to from_chars (which takes no '+').
bool splitSign(std::string_view& s, bool& negative) {
  negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  return !s.empty() && s.front() != '+' && s.front() != '-';
}

// A decimal floating-point number (or an infinity) filling the whole text. Values too large
// for a double do not read; values too small read as the nearest double (usually zero).
std::optional<double> readFloat(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!splitSign(s, negative)) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    std::string copy(s);  // from_chars leaves the value unset: tell underflow from overflow
    errno = 0;
    value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value)) return std::nullopt;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (std::isnan(value)) return std::nullopt;  // not a number, so not a setting
  return negative ? -value : value;
}

std::optional<int64_t> readInt(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!splitSign(s, negative)) return std::nullopt;
  // Parse with the sign so that the most negative value still fits.
  std::string signedDigits = (negative ? "-" : "") + std::string(s);
  int64_t value = 0;
  auto [end, ec] =
      std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (ec != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

// A numeric setting as read: unreadable (empty included) gives the default, negative 0.
template <typename T>
T numericSetting(std::optional<T> parsed, T defaultValue) {
  if (!parsed) return defaultValue;
  return *parsed < 0 ? T(0) : *parsed;
}

// A duration from the text with the unit appended; nullopt when unreadable. Negative values
// count as zero.
std::optional<std::chrono::nanoseconds> readDuration(std::string_view text, const char* unit) {
  auto parsed = ParseDuration(std::string(text) + unit);
  if (!parsed) return std::nullopt;
  return std::max(*parsed, std::chrono::nanoseconds{0});
}

// The variables as read, each one trimmed, with the overrides recorded as they are taken.
class Reader {
 public:
  Reader(const EnvLookup& lookup, std::vector<EnvOverride>& overrides)
      : lookup_(lookup), overrides_(overrides) {}

  // The trimmed value; empty when unset or blank.
  std::string Value(std::string_view name) const {
    return std::string(text::TrimSpace(lookup_ ? lookup_(name) : std::string()));
  }

  // Records a set variable; readable false notes that the default holds.
  void Note(std::string_view name, const std::string& value, bool readable) {
    NoteWhy(name, value, readable ? std::string_view() : kDefaultHolds);
  }
  void NoteWhy(std::string_view name, const std::string& value, std::string_view note) {
    if (value.empty()) return;
    overrides_.push_back(EnvOverride{std::string(name), value, std::string(note)});
  }

  bool Switch(std::string_view name) {
    std::string value = Value(name);
    Note(name, value, true);
    return ParseSwitchOn(value);
  }
  double Rate(std::string_view name, double defaultValue) {
    std::string value = Value(name);
    Note(name, value, readFloat(value).has_value());
    return ParseRateSetting(value, defaultValue);
  }
  int64_t Count(std::string_view name, int64_t defaultValue) {
    std::string value = Value(name);
    Note(name, value, readInt(value).has_value());
    return ParseCountSetting(value, defaultValue);
  }
  std::string Url(std::string_view name, std::string_view fallback) {
    std::string value = Value(name);
    Note(name, value, true);
    std::string_view url = value.empty() ? fallback : std::string_view(value);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
  }

 private:
  const EnvLookup& lookup_;
  std::vector<EnvOverride>& overrides_;
};

}  // namespace

std::map<std::string, BridgeRate, std::less<>> DefaultBridgeRates() {
  std::map<std::string, BridgeRate, std::less<>> rates;
  for (const RateVariables& k : kRates) rates[k.kind] = BridgeRate{k.rate, k.burst};
  return rates;
}

double ParseRateSetting(std::string_view text, double defaultValue) {
  return numericSetting(readFloat(text::TrimSpace(text)), defaultValue);
}

int64_t ParseCountSetting(std::string_view text, int64_t defaultValue) {
  return numericSetting(readInt(text::TrimSpace(text)), defaultValue);
}

bool ParseSwitchOn(std::string_view text) { return text::TrimSpace(text) == "1"; }

int64_t ParseRotateEveryHours(std::string_view text) { return ParseCountSetting(text, 0); }

EnvironmentConfig ReadEnvironment(const EnvLookup& lookup) {
  EnvironmentConfig env;
  Reader read(lookup, env.Overrides);

  env.AllowStaleAuth = read.Switch("ZEVE_BRIDGE_ALLOW_STALE_AUTH");
  // Seconds win over hours; an unreadable value falls through to the next.
  const std::string seconds = read.Value("ZEVE_BRIDGE_MAX_STALE_SEC");
  const std::string hours = read.Value("ZEVE_BRIDGE_MAX_STALE_HOURS");
  const auto fromSeconds = seconds.empty() ? std::nullopt : readDuration(seconds, "s");
  const auto fromHours = hours.empty() ? std::nullopt : readDuration(hours, "h");
  read.Note("ZEVE_BRIDGE_MAX_STALE_SEC", seconds, fromSeconds.has_value());
  if (fromSeconds) {
    read.NoteWhy("ZEVE_BRIDGE_MAX_STALE_HOURS", hours, "ZEVE_BRIDGE_MAX_STALE_SEC wins");
    env.MaxStaleAge = *fromSeconds;
  } else {
    read.Note("ZEVE_BRIDGE_MAX_STALE_HOURS", hours, fromHours.has_value());
    if (fromHours) env.MaxStaleAge = *fromHours;
  }

  const std::string rateLimit = read.Value("ZEVE_BRIDGE_RATE_LIMIT");
  read.Note("ZEVE_BRIDGE_RATE_LIMIT", rateLimit, true);
  env.RateLimit = rateLimit != "0";
  env.RateLimitMaxKeys = read.Count("ZEVE_BRIDGE_RL_MAX_KEYS", env.RateLimitMaxKeys);
  for (const RateVariables& k : kRates) {
    env.BridgeRates[k.kind] =
        BridgeRate{read.Rate(k.rateVariable, k.rate), read.Rate(k.burstVariable, k.burst)};
  }

  env.RotateTokenOnStart = read.Switch("ZEVE_ROTATE_ZEVE_TOKEN_ON_START");
  env.RotateTokenEveryHours = read.Count("ZEVE_ROTATE_ZEVE_TOKEN_EVERY_HOURS", 0);

  env.SteamCommunityUrl = read.Url("ZEVE_STEAM_COMMUNITY_URL", env.SteamCommunityUrl);
  env.MinecraftAvatarUrl = read.Url("ZEVE_MINECRAFT_AVATAR_URL", env.MinecraftAvatarUrl);
  return env;
}

EnvironmentConfig ReadProcessEnvironment() {
  return ReadEnvironment([](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::string() : std::string(value);
  });
}

}  // namespace zeve::config
