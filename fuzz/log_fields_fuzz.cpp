// A bridge log entry as it becomes a stored record: the text forms of free-form values, the
// fallbacks, the actor id and the extra data; plus the two number-to-text conversions on any
// double, NaN, infinities and subnormals included (which JSON cannot carry).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "bridge/bodies.hpp"
#include "bridge/log_fields.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace bridge = zeve::bridge;
  if (size >= sizeof(double)) {
    double d = 0;
    std::memcpy(&d, data, sizeof d);
    (void)zeve::text::FloatText(d);
    (void)bridge::EcmaNumberText(d);
  }

  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto entry = bridge::ReadBridgeLogEntry(body);
  if (!entry) return 0;
  for (const auto& kv : entry->extra) (void)bridge::normalizeLogString(&kv.value(), "fallback");
  for (const auto& kv : entry->meta) (void)bridge::LogValueText(kv.value());
  const zeve::Time receivedAt{1700000000, 0, 0};
  auto log =
      bridge::BuildServerLog(*entry, zeve::text::NormalizeServerId(entry->serverId), receivedAt);
  if (!log) __builtin_trap();  // fails only when the random source fails
  return 0;
}
