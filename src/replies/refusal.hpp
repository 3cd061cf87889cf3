// Every refusal a route of the node gives, in one table: its HTTP status, the code its JSON body
// carries, the form of its message and the label the bridge's log counter files it under. Routes
// name a refusal; only this table knows how it reads on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "metrics/node_metrics.hpp"
#include "net/request.hpp"
#include "util/error.hpp"

namespace zeve::replies {

enum class Refusal : std::uint8_t {
  kMethodNotAllowed,       // detail: the method the route takes
  kInvalidBody,            // detail: why the body was refused
  kInvalidCheckpointBody,  // the control route's body names no absolute "dir"
  kMissingServerId,        // the bridge body's serverId
  kMissingServerIdParam,   // the edge API's server_id query parameter
  kMissingIdParam,         // the server page's id query parameter
  kMissingApiKey,
  kInvalidApiKey,
  kWrongControlSecret,
  kRateLimited,
  kBackpressure,
  kStoreError,  // detail: what failed and the store's error
  kMissingToken,
  kTokenNotConfigured,
  kInvalidToken,
  kBodyTooLarge,      // detail: the limit in MiB
  kChecksumMismatch,  // detail: "expected X, got Y"
  kWrongMethodPlain,  // the metrics listener's plain-text 405
  kMisdirected,       // the metrics listener's plain-text 421 for a Host it does not answer
};
inline constexpr std::size_t kRefusals = static_cast<std::size_t>(Refusal::kMisdirected) + 1;

struct RefusalForm {
  net::http::status status;
  std::string_view code;     // the JSON body's "code"; empty: a plain-text reply
  std::string_view message;  // "{}" stands for the refusal's detail
  metrics::LogRefusal label;
};

const RefusalForm& FormOf(Refusal refusal);

// A refusal as a handler gives it: which one, and what "{}" in its message stands for.
struct Refused {
  Refusal why;
  std::string detail{};
};

// The message with the detail in place of "{}".
std::string MessageOf(const Refused& refused);

// The reply on the wire: the JSON error body, or the plain text of the metrics listener's forms.
net::Response ReplyOf(const Refused& refused);

// The refusal for a store call that failed: "<what><the store's error>".
Refused StoreFailed(std::string_view what, const Error& error);

// What a route handler gives: its success reply, or a refusal.
using Outcome = std::expected<net::Response, Refused>;

inline std::unexpected<Refused> Refuse(Refusal why, std::string detail = {}) {
  return std::unexpected<Refused>(Refused{why, std::move(detail)});
}
inline std::unexpected<Refused> Refuse(Refused refused) {
  return std::unexpected<Refused>(std::move(refused));
}

// The one adapter from an outcome to the reply that is written.
inline net::Response Answer(Outcome outcome) {
  return outcome ? std::move(*outcome) : ReplyOf(outcome.error());
}

}  // namespace zeve::replies
