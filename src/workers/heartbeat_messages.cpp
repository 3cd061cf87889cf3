#include "workers/heartbeat_messages.hpp"

#include <boost/json/object.hpp>

#include "util/json_reader.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace zeve::workers {

std::string EncodeHeartbeatPayload(std::string_view instanceId, int64_t timestamp,
                                   const HeartbeatMetrics& metrics) {
  // Written member by member in sorted key order: the backend hashes exactly these bytes.
  json::Writer w;
  w.BeginObject();
  w.Member("instanceId", instanceId);
  w.Key("metrics").BeginObject();
  w.Member("cpuPercent", int64_t{0});
  w.Member("memoryMb", int64_t{0});
  if (metrics.rotateZeveToken) w.Member("rotateZeveToken", true);
  w.Member("storageCapacityMb", int64_t{0});
  w.Member("uptimeSeconds", metrics.uptimeSeconds);
  w.Member("zevePort", metrics.zevePort);
  if (!text::TrimSpace(metrics.zeveUrl).empty()) w.Member("zeveUrl", metrics.zeveUrl);
  w.EndObject();
  w.Member("timestamp", timestamp);
  w.EndObject();
  return w.Take();
}

std::string TokenFromHeartbeatReply(std::string_view body) {
  auto parsed = json::ParseFirst(body);
  if (!parsed || !parsed->is_object()) return {};
  const auto& obj = parsed->get_object();
  // ok and rotated are not used, but a value of the wrong type makes the whole reply invalid.
  bool ok = false;
  bool rotated = false;
  std::string token;
  if (!json::ReadBool(obj, "ok", ok) || !json::ReadBool(obj, "rotated", rotated) ||
      !json::ReadString(obj, "apiToken", token)) {
    return {};
  }
  return std::string(text::TrimSpace(token));
}

}  // namespace zeve::workers
