// The status page's data: identity, backend link, game servers of the last hour, log queue,
// store, last errors. Never a token.
#include <chrono>

#include "metrics/node_metrics.hpp"
#include "metrics/server_activity.hpp"
#include "status/status_routes.hpp"
#include "util/json_writer.hpp"
#include "util/time.hpp"

namespace zeve::status {
namespace {

// Width of the server window in seconds: with now at 10000, servers seen since 6400 are asked for.
constexpr std::int64_t kServerWindowSeconds = 3600;

// Writes the counts in the order given. The page's rate() averages the last five entries, so the
// newest minute has to come last.
void perMinute(json::Writer& w, std::string_view key, const std::vector<std::uint64_t>& counts) {
  w.Key(key).BeginArray();
  for (std::uint64_t c : counts) w.Int(static_cast<std::int64_t>(c));
  w.EndArray();
}

}  // namespace

// Builds the object that render() in the status page reads by key, so a renamed key here needs the
// same change there. A null config, db or logger leaves out its members, but the sections
// themselves are still written and the page falls back to texts such as "(no name)". Each Begin
// call needs its End call before Take.
std::string StatusJSON(const StatusSources& s) {
  // One clock reading serves as the reply's "now" and as the end of the server window. The page
  // works out ages from it, so a wrong clock in the browser does not distort them.
  const std::int64_t now = Time::NowUTC().unixSeconds;
  // The figures are read one by one while the node runs, so they need not all belong to the same
  // instant.
  const auto& figures = metrics::Node();
  json::Writer w;
  w.BeginObject();
  w.Member("now", now);

  w.Key("node").BeginObject();
  w.Member("version", s.version);
  w.Member("startedAt",
           static_cast<std::int64_t>(std::chrono::system_clock::to_time_t(s.startedAt)));
  if (s.config != nullptr) {
    const config::Config& c = *s.config;
    w.Member("instanceId", c.Instance.Id);
    w.Member("name", c.Instance.Name);
    // Registered means that the config holds an instance id; no call to the backend is made to
    // find out.
    w.Member("registered", !c.Instance.Id.empty());
    w.Member("edgeListen", c.Server.Host + ":" + std::to_string(c.Server.Port));
    w.Member("zeveUrl", c.Instance.ZeveURL);
  }
  w.EndObject();

  w.Key("backend").BeginObject();
  if (s.config != nullptr) w.Member("url", s.config->Backend.URL);
  // The page shows a time of 0 as "never", and a time with status 0 as "no answer".
  w.Member("lastHeartbeatAt", figures.heartbeatLastAttemptUnix.Value());
  w.Member("lastHeartbeatStatus", figures.heartbeatLastStatus.Value());
  w.Member("lastSuccessAt", figures.heartbeatLastSuccessUnix.Value());
  w.Member("failures", static_cast<std::int64_t>(figures.heartbeatFailures.Value()));
  w.EndObject();

  const auto listing = metrics::Activity().SeenSince(now - kServerWindowSeconds, now);
  w.Member("serversNotListed", static_cast<std::int64_t>(listing.notListed));
  w.Key("servers").BeginArray();
  for (const auto& server : listing.servers) {
    w.BeginObject();
    w.Member("id", server.id);
    w.Member("established", server.established);
    w.Member("lastSeenAt", server.lastSeenUnix);
    w.Member("players", server.players);
    w.Member("playersReported", server.playersReported);
    perMinute(w, "logsPerMinute", server.logsPerMinute);
    perMinute(w, "deltasPerMinute", server.deltasPerMinute);
    w.EndObject();
  }
  w.EndArray();

  w.Key("logQueue").BeginObject();
  // Only the waiting amounts need the store; the two counters below come from the metrics and are
  // written without it too.
  if (s.db != nullptr) {
    auto queue = s.db->LogQueue();
    w.Member("records", static_cast<std::int64_t>(queue.records));
    w.Member("bytes", static_cast<std::int64_t>(queue.bytes));
  }
  w.Member("accepted", static_cast<std::int64_t>(figures.bridgeLogsAccepted.Value()));
  w.Member("commits", static_cast<std::int64_t>(figures.logWriterCommits.Value()));
  w.EndObject();

  w.Key("store").BeginObject();
  if (s.db != nullptr) {
    w.Member("path", s.db->Path());
    w.Member("sizeBytes", static_cast<std::int64_t>(s.db->SizeOnDisk()));
  }
  w.Member("writeStalls", static_cast<std::int64_t>(figures.storeWriteStalls.Value()));
  w.EndObject();

  w.Key("errors").BeginArray();
  if (s.logger != nullptr) {
    // Kept in the logger's order; the page reverses the list and so shows its last entry at the
    // top.
    for (const auto& e : s.logger->RecentErrors()) {
      w.BeginObject();
      w.Member("time", e.Timestamp);
      w.Member("level", std::string_view(e.Level));
      w.Member("component", e.Component);
      w.Member("message", e.Message);
      w.Member("error", e.Error);
      w.EndObject();
    }
  }
  w.EndArray();

  w.EndObject();
  return w.Take();
}

}  // namespace zeve::status
