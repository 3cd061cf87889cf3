/*
 * Turns a decoded heartbeat or delta into a POST to the backend and starts it without waiting for
 * the answer. The encoders produce the body, and ForwardBridge then builds the request, takes a
 * place in the gate and hands the request to the HTTP client. The client's callback gives the
 * place back and counts the outcome, so each successful TryEnter must be matched by one Leave.
 * Parsed URLs are kept per thread and need no lock, while the gate's counters are atomics shared
 * between threads.
 */
#include "bridge/forward.hpp"

#include <algorithm>
#include <array>

#include "bridge/auth.hpp"
#include "metrics/node_metrics.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace zeve::bridge {
namespace {

constexpr std::string_view kBridgePath = "/v1/bridge/";

// A CR or LF in a header value would start a new header.
bool validHeaderValue(std::string_view v) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
  // compare below 0x20 and be refused.
  return std::none_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

// Presence decides, not content: an empty string that was sent is still written as "".
void optionalString(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  if (v) w.Member(key, *v);
}

void optionalInt(json::Writer& w, std::string_view key, const std::optional<int64_t>& v) {
  if (v) w.Key(key).Int(*v);
}

}  // namespace

// Leading slashes go because the fixed path already ends in one: "/players/delta" becomes
// "/v1/bridge/players/delta".
Result<std::string> BridgeForwardUrl(std::string_view backendUrl, std::string_view subPath) {
  while (!subPath.empty() && subPath.front() == '/') subPath.remove_prefix(1);
  auto url = BridgeBackendEndpoint(backendUrl, std::string(kBridgePath) + std::string(subPath));
  if (!url) return Fail(url.error());
  return std::string(url->buffer());
}

std::string EncodeForwardedHeartbeat(const bridgeHeartbeatInput& in) {
  json::Writer w;
  w.BeginObject();
  w.Member("serverId", in.serverId);
  optionalString(w, "addon", in.addon);
  optionalInt(w, "playerCount", in.playerCount);
  optionalInt(w, "maxPlayers", in.maxPlayers);
  optionalString(w, "mapName", in.mapName);
  optionalString(w, "gameVersion", in.gameVersion);
  w.EndObject();
  return w.Take();
}

std::string EncodeForwardedDelta(const BridgePlayersDeltaInput& in) {
  json::Writer w;
  w.BeginObject();
  w.Member("serverId", in.serverId);
  if (!in.joined.empty()) {
    w.Key("joined").BeginArray();
    for (const auto& p : in.joined) {
      w.BeginObject();
      w.Member("externalId", p.ExternalId);
      optionalString(w, "name", p.Name);
      // Tests whether the fact is known, not its value: a known false is written as false.
      if (p.IsVpn) w.Member("isVpn", *p.IsVpn);
      optionalString(w, "country", p.Country);
      optionalString(w, "countryCode", p.CountryCode);
      optionalString(w, "isp", p.ISP);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!in.left.empty()) {
    w.Key("left").BeginArray();
    for (const auto& id : in.left) w.String(id);
    w.EndArray();
  }
  w.EndObject();
  return w.Take();
}

namespace {

// The URL for the last few (base, sub-path) pairs this thread forwarded to: Backend.URL does not
// change while the node runs, so it is parsed once per thread and route, not once per call.
Result<std::string> forwardUrlOf(std::string_view backendUrl, std::string_view subPath) {
  struct Entry {
    std::string backendUrl;
    std::string subPath;
    std::string url;
  };
  // A third pair would replace the older of the two entries, since the slots are filled in turn.
  thread_local std::array<Entry, 2> recent;  // heartbeat and delta
  thread_local size_t next = 0;
  for (const Entry& e : recent) {
    // An empty url marks an unused slot. Without this test an empty base URL and sub-path would
    // match a fresh slot and return an empty URL instead of the parse error.
    if (!e.url.empty() && e.backendUrl == backendUrl && e.subPath == subPath) return e.url;
  }
  auto url = BridgeForwardUrl(backendUrl, subPath);
  // Failures are not kept, so an unusable base URL is parsed again on the next call.
  if (!url) return url;
  recent[next] = Entry{std::string(backendUrl), std::string(subPath), *url};
  next = (next + 1) % recent.size();
  return url;
}

}  // namespace

Result<net::ClientRequest> BuildBridgeForwardRequest(std::string_view backendUrl,
                                                     std::string_view subPath,
                                                     std::string_view apiKey, std::string body) {
  auto url = forwardUrlOf(backendUrl, subPath);
  if (!url) return Fail(url.error());
  std::string_view key = text::TrimSpace(apiKey);
  if (!validHeaderValue(key)) return Fail("invalid header field value for \"X-API-Key\"");
  net::HeaderList headers{{"Content-Type", "application/json"},
                          {"X-API-Key", std::string(key)},
                          {std::string(kForwardedHeader), "1"}};
  return net::ClientRequest("POST", std::move(*url), std::move(headers), std::move(body));
}

bool ForwardGate::TryEnter() {
  // fetch_add returns the count before this call: with a limit of 1024, a previous 1023 gets the
  // last place and a previous 1024 is undone and refused. Adding before comparing keeps two
  // threads from both taking the last place; InFlight may briefly read above the limit.
  if (inFlight_.fetch_add(1) < limit_) return true;
  inFlight_.fetch_sub(1);
  dropped_.fetch_add(1);
  return false;
}

void ForwardGate::Leave() { inFlight_.fetch_sub(1); }

ForwardGate& BridgeForwardGate() {
  static ForwardGate gate;
  return gate;
}

bool ForwardBridge(const net::HttpClient& client, std::string_view backendUrl,
                   std::string_view subPath, std::string_view apiKey, std::string body,
                   ForwardGate& gate) {
  auto& outcomes = metrics::Node().forwards;
  auto request = BuildBridgeForwardRequest(backendUrl, subPath, apiKey, std::move(body));
  // The request is checked first, so one that could not be built takes no place that nobody would
  // give back. Both cases count as dropped here, while the gate's own Dropped counts just the full
  // gate.
  if (!request || !gate.TryEnter()) {
    outcomes.Add(std::size_t(metrics::Forward::kDropped));
    return false;
  }
  // The callback holds references, so a gate passed in must outlive the call; the default one is a
  // function-local static.
  client.Send(std::move(*request), [&gate, &outcomes](const Result<net::ClientResponse>& reply) {
    gate.Leave();
    // No response counts as failed, a 204 as delivered and a 404 as rejected.
    metrics::Forward outcome = !reply ? metrics::Forward::kFailed
                               : reply->status >= 200 && reply->status < 300
                                   ? metrics::Forward::kDelivered
                                   : metrics::Forward::kRejected;
    outcomes.Add(std::size_t(outcome));
  });
  return true;
}

}  // namespace zeve::bridge
