/*
 * Builds the node's Config by layering its sources in a fixed order, each step relying on what the
 * earlier ones left empty. Both public loaders go through loadUnchecked, which reads and decodes
 * the file, fills the gaps, then adds the environment and the saved identity. Validate comes last
 * and judges the finished record, so it sees defaults as well as the operator's values. It runs
 * the same listen-address and retention parsers that are public here. Failures travel back as
 * Result or Status values, with context put in front of the cause.
 */
#include "config/config.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>

#include "config/env_expand.hpp"
#include "config/instance_state.hpp"
#include "config/yaml_decode.hpp"
#include "util/build_info.hpp"
#include "util/duration.hpp"
#include "util/files.hpp"
#include "util/host_name.hpp"

namespace zeve::config {
namespace {

// The registration code is a reference, not a value: it is looked up in the environment each time
// the file is loaded.
constexpr std::string_view kStarterFile =
    "server:\n"
    "    host: 0.0.0.0\n"
    "    port: 8080\n"
    "database:\n"
    "    path: ./data/zeve.db\n"
    "instance:\n"
    "    registration_code: ${REGISTRATION_CODE}\n";

// HOSTNAME when set and not empty, else the operating system's name; empty when neither exists.
std::string defaultInstanceName() {
  if (const char* env = std::getenv("HOSTNAME"); env != nullptr && *env != '\0') return env;
  return sys::HostName();
}

// Empty text and 0 count as "not set", so "port: 0" in the file becomes 8080, while -1 or 70000
// stays and is left for Validate to reject. Security, Backend and Features are assigned whole,
// which discards whatever they held before.
void fillDefaults(Config& cfg, std::string_view baseUrl) {
  if (cfg.Server.Host.empty()) cfg.Server.Host = kDefaultHost;
  if (cfg.Server.Port == 0) cfg.Server.Port = kDefaultPort;
  if (cfg.Database.Path.empty()) cfg.Database.Path = kDefaultDatabasePath;
  if (cfg.Database.MaxConnections == 0) cfg.Database.MaxConnections = kDefaultMaxConnections;

  cfg.Security = SecurityConfig{
      .PrivateKeyPath = std::string(kPrivateKeyPath),
      .PublicKeyPath = std::string(kPublicKeyPath),
      .AutoGenKeys = true,
      .UpdatePublicKey = std::string(build::UpdatePublicKey),
  };

  if (cfg.Instance.Name.empty()) cfg.Instance.Name = defaultInstanceName();
  if (cfg.Instance.StatePath.empty()) cfg.Instance.StatePath = kDefaultStatePath;
  // Must follow the Server.Port default: with neither port in the file both become 8080, and with
  // only the server port set to 9000 this one is 9000 too.
  if (cfg.Instance.ZevePort == 0) cfg.Instance.ZevePort = cfg.Server.Port;

  cfg.Backend = BackendConfig{
      .URL = std::string(baseUrl.empty() ? kLocalBackendURL : baseUrl),
      .HeartbeatSec = kHeartbeatSec,
      .ReconnectSec = kReconnectSec,
      .TLSVerify = true,
  };
  cfg.Features = FeaturesConfig{.AutoUpdate = true, .Analytics = true, .P2P = true};
}

}  // namespace

namespace {

// Read, expanded, parsed, completed and merged with the instance state; not yet validated.
Result<Config> loadUnchecked(const std::string& path, std::string_view baseUrl) {
  auto text = files::ReadFile(path);
  if (!text) return Fail("failed to read config file", text.error());

  Config cfg;
  // Before the file is read, so only a "listen" key in the file (empty included) replaces it.
  cfg.Metrics.Listen = kDefaultMetricsListen;
  // Expansion works on the raw text, so variable values are parsed as YAML, and a "$" anywhere in
  // the file can start a reference: pa$word becomes "pa" when the variable "word" is unset.
  if (auto s = DecodeConfigYaml(ExpandEnv(*text), cfg); !s) {
    return Fail("failed to parse config file", s.error());
  }
  fillDefaults(cfg, baseUrl);
  cfg.Env = ReadProcessEnvironment();
  // Needs the StatePath that fillDefaults completes; with an empty path the saved identity would
  // be skipped without an error.
  if (auto s = LoadInstanceState(cfg); !s) return Fail(s.error());
  return cfg;
}

}  // namespace

Result<Config> LoadWithBaseUrl(const std::string& path, std::string_view baseUrl) {
  auto cfg = loadUnchecked(path, baseUrl);
  if (!cfg) return cfg;
  if (auto s = Validate(*cfg); !s) return Fail("invalid configuration", s.error());
  return cfg;
}

Result<Config> LoadForRestore(const std::string& path, std::string_view baseUrl) {
  auto cfg = loadUnchecked(path, baseUrl);
  if (!cfg) return cfg;
  // Validation runs on a copy, so the placeholder code satisfies the registration rule without
  // reaching the caller. The other rules apply as in a normal load, and the returned record keeps
  // its own code, even an empty one.
  Config checked = *cfg;
  if (checked.Instance.Id.empty()) checked.Instance.RegistrationCode = "restored";
  if (auto s = Validate(checked); !s) return Fail("invalid configuration", s.error());
  return cfg;
}

Status Validate(const Config& cfg) {
  if (cfg.Server.Port < 1 || cfg.Server.Port > 65535) {
    return Fail("server port must be between 1 and 65535", errc::kInvalid);
  }
  // After a normal load the URL, heartbeat and database path already hold usable values; these
  // checks matter for a record built or changed by hand.
  if (cfg.Backend.URL.empty()) return Fail("backend URL is required", errc::kInvalid);
  if (cfg.Backend.HeartbeatSec < 10 || cfg.Backend.HeartbeatSec > 300) {
    return Fail("heartbeat interval must be between 10 and 300 seconds", errc::kInvalid);
  }
  if (cfg.Database.Path.empty()) return Fail("database path is required", errc::kInvalid);
  if (cfg.Instance.Id.empty() && cfg.Instance.RegistrationCode.empty()) {
    return Fail("registration_code is required for first registration", errc::kInvalid);
  }
  // Only the error matters here; the period is dropped and has to be computed again where it is
  // needed.
  if (auto retention = LogRetentionPeriod(cfg.Database); !retention) return Fail(retention.error());
  if (!cfg.Metrics.Listen.empty()) {
    auto address = ParseListenAddress(cfg.Metrics.Listen);
    if (!address) return Fail(std::string_view("metrics listen address"), address.error());
    if (address->port == cfg.Server.Port) {
      return Fail("metrics listen address must not use the edge API port " +
                      std::to_string(cfg.Server.Port),
                  errc::kInvalid);
    }
  }
  for (const std::string& name : cfg.Metrics.AllowedHosts) {
    // Bare names only, 1 to 253 ASCII letters, digits, "-" and ".". An entry with a port
    // ("example.com:9180"), a wildcard or brackets fails on its first other character.
    const bool hostName =
        !name.empty() && name.size() <= 253 && std::all_of(name.begin(), name.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.';
        });
    if (!hostName) {
      return Fail("metrics allowed_hosts: \"" + name + "\" is not a host name", errc::kInvalid);
    }
  }
  return {};
}

Result<ListenAddress> ParseListenAddress(std::string_view text) {
  // The last colon separates the port, so "[::1]:9180" splits into "[::1]" and "9180". Without
  // brackets "::1:9180" leaves the host "::1", whose own colons make it ambiguous, and it is
  // refused below. ":9180" passes with an empty host.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return Fail("\"" + std::string(text) + "\" is not host:port", errc::kInvalid);
  }
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Fail("\"" + std::string(text) + "\": write an IPv6 host in brackets", errc::kInvalid);
  }
  int number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // from_chars stops at the first character it cannot use, so the end check is what rejects
  // "9180x". An empty port or one too large for an int sets ec, and "-1" reads but fails the
  // range, which also keeps the cast below lossless.
  if (ec != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535) {
    return Fail("\"" + std::string(text) + "\": port must be between 1 and 65535", errc::kInvalid);
  }
  return ListenAddress{std::string(host), static_cast<std::uint16_t>(number)};
}

Result<std::chrono::nanoseconds> LogRetentionPeriod(const DatabaseConfig& database) {
  if (database.LogRetention.empty()) return std::chrono::nanoseconds(0);
  auto period = ParseDuration(database.LogRetention);
  if (!period) {
    return Fail(std::string_view("log_retention must be a duration such as 720h"), period.error());
  }
  // "-1h" can be read as a duration, so the sign needs its own check; zero is left to mean that
  // logs are kept without limit.
  if (period->count() < 0) {
    return Fail("log_retention must not be negative", errc::kInvalid);
  }
  return *period;
}

Status GenerateDefaultConfig(const std::string& path) {
  // The starter file is fixed text rather than emitter output, so its layout (four-blank
  // indentation, plain scalars, the literal ${REGISTRATION_CODE}) never depends on the YAML
  // library's formatting; nothing can fail while building it.
  if (auto s = files::MkdirAll(files::ParentDir(path), 0755); !s) {
    return Fail("failed to create config directory", s.error());
  }
  // Readable by its owner only, since an operator may replace the reference with the code itself.
  if (auto s = files::WriteFile(path, kStarterFile, 0600); !s) {
    return Fail("failed to write config file", s.error());
  }
  return {};
}

}  // namespace zeve::config
