// The node's own metrics, one set per process: what the bridge, the log writer, the store, the
// key validator, the forwarding and the heartbeat count as they work. Each part bumps its
// instruments directly (relaxed atomics, no lock); the metrics listener reads them all.
#pragma once

#include <cstdint>

#include "metrics/exposition.hpp"
#include "metrics/instruments.hpp"

namespace zeve::metrics {

// Why a bridge log entry was not taken: the label each refusal carries (replies/refusal).
enum class LogRefusal : std::size_t {
  kInvalidJSON,
  kMissingServerID,
  kUnauthorized,
  kRateLimited,
  kBackpressure,
  kDatabaseError,
  kMethodNotAllowed,
  kOther,
};
inline constexpr std::size_t kLogRefusals = 8;

// How a bridge key validation was decided.
enum class KeyValidation : std::size_t {
  kCached,   // a fresh verdict from the cache
  kFresh,    // the backend accepted the key
  kStale,    // the backend was unreachable; an earlier acceptance within the stale age counted
  kRefused,  // the backend rejected the key
  kFailed,   // no verdict: the backend was unreachable (and no stale acceptance) or answered oddly
  kShared,   // waited for the same key's validation already in flight
};
inline constexpr std::size_t kKeyValidations = 6;

// What became of a bridge heartbeat or delta passed on to the backend.
enum class Forward : std::size_t {
  kDelivered,  // the backend answered 2xx
  kRejected,   // the backend answered with another status
  kFailed,     // no answer (connection, time-out)
  kDropped,    // too many forwards in flight, or the request could not be built
};
inline constexpr std::size_t kForwards = 4;

struct NodeMetrics {
  Counter bridgeLogsAccepted;
  CounterSet<kLogRefusals> bridgeLogsRefused{{"invalid_json", "missing_server_id", "unauthorized",
                                              "rate_limited", "backpressure", "database_error",
                                              "method_not_allowed", "other"}};
  Counter logWriterCommits;
  Histogram logWriterCommitEntries{
      std::array<double, 12>{1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000}};
  Histogram logWriterCommitBytes{std::array<double, 10>{1 << 10, 4 << 10, 16 << 10, 64 << 10,
                                                        256 << 10, 1 << 20, 4 << 20, 16 << 20,
                                                        64 << 20, 256 << 20}};
  Counter storeWriteStalls;
  CounterSet<kKeyValidations> keyValidations{
      {"cached", "fresh", "stale", "refused", "failed", "shared"}};
  CounterSet<kForwards> forwards{{"delivered", "rejected", "failed", "dropped"}};
  Counter heartbeatFailures;
  Gauge heartbeatLastSuccessUnix;  // 0 until one succeeded
  Gauge heartbeatLastAttemptUnix;
  Gauge heartbeatLastStatus;  // the backend's status, 0 when it did not answer

  void CountLogRefusal(LogRefusal reason) noexcept {
    bridgeLogsRefused.Add(static_cast<std::size_t>(reason));
  }

  // Writes every family above.
  void Write(TextWriter& out) const;
};

// The process's set.
NodeMetrics& Node();

}  // namespace zeve::metrics
