// The request bodies of the four bridge routes and their readers: one JSON value (the rest is not
// read), member names exact or else without regard to case, wrong JSON types refused, and a size
// limit per route.
#pragma once

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "util/error.hpp"

namespace zeve::bridge {

inline constexpr size_t kHeartbeatBodyLimit = 256 << 10;
inline constexpr size_t kPlayersDeltaBodyLimit = 1 << 20;
inline constexpr size_t kLogEntryBodyLimit = 2 << 20;
inline constexpr size_t kLogCategoryBodyLimit = 256 << 10;

// The reader's description of a body past its route's limit.
inline constexpr std::string_view kBodyTooLargeMessage = "http: request body too large";

// Optional members are nullopt when absent or null: forwarding leaves those out.
struct bridgeHeartbeatInput {
  std::string serverId;
  std::optional<std::string> addon;
  std::optional<int64_t> playerCount;
  std::optional<int64_t> maxPlayers;
  std::optional<std::string> mapName;
  std::optional<std::string> gameVersion;
};

// An absent or null list reads as an empty one.
struct BridgePlayersDeltaInput {
  std::string serverId;
  std::vector<db::BridgePlayerInfo> joined;
  std::vector<std::string> left;
};

// `extra` and `meta` are empty when absent or null; their keys are matched exactly later on.
struct BridgeLogEntryInput {
  std::string serverId;
  std::optional<std::string> addon;
  std::string module;
  std::optional<int64_t> ts;
  boost::json::object extra;
  boost::json::object meta;
};

// Only serverId is used; the other members are read for their types alone.
struct BridgeLogCategoryInput {
  std::string serverId;
  std::optional<std::string> addon;
  std::string category;
  std::string module;
  std::optional<int64_t> ts;
  boost::json::object meta;
};

// Each fails with the reader's description of the problem (the text that follows
// "Invalid request body: "). A JSON null body gives an empty record.
Result<bridgeHeartbeatInput> ReadBridgeHeartbeat(std::string_view body);
Result<BridgePlayersDeltaInput> ReadBridgePlayersDelta(std::string_view body);
Result<BridgeLogEntryInput> ReadBridgeLogEntry(std::string_view body);
Result<BridgeLogCategoryInput> ReadBridgeLogCategory(std::string_view body);

}  // namespace zeve::bridge
