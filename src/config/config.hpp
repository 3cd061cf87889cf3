// The node's configuration record, read once at start-up from a small YAML file (with environment
// expansion), completed with defaults and fixed sections, merged with the persisted identity and
// validated; then shared by reference with every service.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/edge_tokens.hpp"
#include "config/environment.hpp"
#include "util/error.hpp"

namespace zeve::config {

// The edge API listener; file key "server".
struct ServerConfig {
  std::string Host;  // "host", default "0.0.0.0"
  int64_t Port = 0;  // "port", default 8080
};

// The central backend; fixed, never read from the file (the loader sets the values noted).
struct BackendConfig {
  std::string URL;           // build-time base URL, else http://127.0.0.1:4000
  int64_t HeartbeatSec = 0;  // 60
  int64_t ReconnectSec = 0;  // 5; no effect: nothing reconnects on a timer
  // Certificates of the backend are verified; also in a record built by hand, so that only a
  // deliberate false turns verification off.
  bool TLSVerify = true;
};

// The local store; file key "database".
struct DatabaseConfig {
  std::string Path;            // "path", default "./data/zeve.db"
  std::string EncryptionKey;   // never read from the file; always empty; no effect
  int64_t MaxConnections = 0;  // "max_connections", default 10; no effect
  // "log_retention": how long server logs are kept, as a duration ("720h"); empty or 0 keeps
  // them all.
  std::string LogRetention;
};

// Key locations; fixed, never read from the file.
struct SecurityConfig {
  std::string PrivateKeyPath;   // "./keys/private.pem"
  std::string PublicKeyPath;    // "./keys/public.pem"
  bool AutoGenKeys = false;     // true
  std::string UpdatePublicKey;  // build-time release-signing key (PEM); empty disables updates
};

// This node's identity towards the backend; file key "instance".
struct InstanceConfig {
  std::string Id;                // "id"; the state file's id wins when it has one
  std::string Name;              // "name", default $HOSTNAME, else the OS host name
  std::string RegistrationCode;  // "registration_code"
  std::string StatePath;         // "state_path", default "./data/instance.json"
  std::string ZeveURL;           // "zeve_url"
  int64_t ZevePort = 0;          // "zeve_port", default Server.Port
  // The edge-token pair, from the state file; replaced at run time on rotation.
  EdgeTokens Tokens;

  std::string ApiToken() const { return Tokens.Load()->ApiToken; }
  std::string PrevApiToken() const { return Tokens.Load()->PrevApiToken; }
};

// Feature switches; fixed, never read from the file.
struct FeaturesConfig {
  bool AutoUpdate = false;  // true
  bool Analytics = false;   // true; no effect
  bool P2P = false;         // true; no effect
};

// The second listener: Prometheus metrics and the status page; file key "metrics". Never the
// edge API's port, never behind the edge token.
struct MetricsConfig {
  // "listen": "host:port" ("[::1]:9180" for IPv6); missing: kDefaultMetricsListen; empty: off.
  std::string Listen;
  // "allowed_hosts": host names a request's Host may carry besides address literals and
  // "localhost" (a list, or one name); any other Host is answered 421.
  std::vector<std::string> AllowedHosts;
};

// A listen address split into its parts.
struct ListenAddress {
  std::string host;
  std::uint16_t port = 0;
};

// A default-constructed Config is all empty, false and 0 (but TLSVerify, and Env as with no
// variable set); LoadWithBaseUrl fills it.
struct Config {
  ServerConfig Server;
  BackendConfig Backend;
  DatabaseConfig Database;
  SecurityConfig Security;
  InstanceConfig Instance;
  FeaturesConfig Features;
  MetricsConfig Metrics;
  // The ZEVE_* variables, read with the file.
  EnvironmentConfig Env;
};

inline constexpr std::string_view kDefaultHost = "0.0.0.0";
inline constexpr int64_t kDefaultPort = 8080;
inline constexpr std::string_view kDefaultDatabasePath = "./data/zeve.db";
inline constexpr int64_t kDefaultMaxConnections = 10;
inline constexpr std::string_view kDefaultStatePath = "./data/instance.json";
inline constexpr std::string_view kLocalBackendURL = "http://127.0.0.1:4000";
inline constexpr int64_t kHeartbeatSec = 60;
inline constexpr int64_t kReconnectSec = 5;
inline constexpr std::string_view kPrivateKeyPath = "./keys/private.pem";
inline constexpr std::string_view kPublicKeyPath = "./keys/public.pem";
inline constexpr std::string_view kDefaultMetricsListen = "127.0.0.1:9180";

// "host:port" or "[v6 host]:port" with a port from 1 to 65535.
Result<ListenAddress> ParseListenAddress(std::string_view text);

// Reads, expands, parses, completes, merges the instance state file and validates the
// configuration at path. baseUrl is the build-time backend URL; empty means the local backend.
Result<Config> LoadWithBaseUrl(const std::string& path, std::string_view baseUrl);

// LoadWithBaseUrl for the operator's restore: a working directory that has no instance id yet
// needs no registration code, since the restore brings the identity.
Result<Config> LoadForRestore(const std::string& path, std::string_view baseUrl);

// The log retention period of database.log_retention: zero when empty or 0 (keep everything);
// an error when the text is not a duration or is negative.
Result<std::chrono::nanoseconds> LogRetentionPeriod(const DatabaseConfig& database);

// Nothing, or the first broken rule (port range, backend URL, heartbeat range, database path,
// id or registration code, log retention, metrics listen address, metrics host names).
Status Validate(const Config& cfg);

// Writes the starter configuration file to path (0600), creating its directory (0755).
Status GenerateDefaultConfig(const std::string& path);

}  // namespace zeve::config
