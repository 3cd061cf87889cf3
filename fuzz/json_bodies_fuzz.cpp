// The JSON reader and every request-body decoder built on it: the four bridge bodies and the
// import and clean-up bodies, with the canonical text an import's checksum covers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/bodies.hpp"
#include "edge_api/migration_body.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace {

// Every field reader on every member name of the object, so each JSON kind meets each reader.
void readEveryField(const boost::json::object& obj) {
  for (const auto& kv : obj) {
    std::string text;
    int64_t number = 0;
    bool flag = false;
    std::optional<std::string> maybeText;
    std::optional<int64_t> maybeNumber;
    std::optional<bool> maybeFlag;
    (void)zeve::json::ReadString(obj, kv.key(), text);
    (void)zeve::json::ReadInt(obj, kv.key(), number);
    (void)zeve::json::ReadBool(obj, kv.key(), flag);
    (void)zeve::json::ReadOptionalString(obj, kv.key(), maybeText);
    (void)zeve::json::ReadOptionalInt(obj, kv.key(), maybeNumber);
    (void)zeve::json::ReadOptionalBool(obj, kv.key(), maybeFlag);
    (void)zeve::json::AsInt(kv.value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  namespace bridge = zeve::bridge;
  namespace edge_api = zeve::edge_api;

  if (auto value = zeve::json::ParseFirst(body); value && value->is_object()) {
    readEveryField(value->get_object());
  }

  if (auto heartbeat = bridge::ReadBridgeHeartbeat(body)) {
    (void)zeve::text::NormalizeServerId(heartbeat->serverId);
  }
  (void)bridge::ReadBridgePlayersDelta(body);
  (void)bridge::ReadBridgeLogEntry(body);
  (void)bridge::ReadBridgeLogCategory(body);

  if (auto players = edge_api::DecodePlayersImport(body)) {
    (void)edge_api::CanonicalPlayersText(players->players);
  }
  if (auto logs = edge_api::DecodeLogsImport(body)) {
    (void)edge_api::CanonicalLogsText(logs->logs);
  }
  (void)edge_api::DecodeSamplesImport(body);
  (void)edge_api::DecodeCleanup(body);
  return 0;
}
