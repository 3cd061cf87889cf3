// The metrics listener of a real node: the Prometheus text parses, its families are well named
// and typed, and counters move with the traffic; it never needs (or shows) the edge token and
// never answers on the edge API's port.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include "crypto/sha256.hpp"
#include "net/router.hpp"
#include "node_with_metrics.hpp"

namespace zeve::statustest {
namespace {

// The result of reading one metrics page. Faults are gathered in problems instead of stopping the
// parse, so a failing test shows all of them at once.
struct Scrape {
  std::map<std::string, std::string> types;  // family -> type
  // The label block is part of the key, so a lookup has to spell the labels in the same order as
  // the page does.
  std::map<std::string, double> samples;     // name{labels} as written -> value
  std::vector<std::string> problems;
};

// Reads the text format strictly enough to catch malformed output.
Scrape parse(const std::string& text) {
  static const std::regex kHelp(R"(^# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .+$)");
  static const std::regex kType(R"(^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram)$)");
  // Group 1 is the metric name, group 2 the whole label block with its braces, and group 5 the
  // value; groups 3 and 4 only serve the repetition. A quoted label value may contain escaped
  // quotes and backslashes.
  static const std::regex kSample(
      R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\]|\\.)*",?)*\})? (\S+)$)");
  Scrape s;
  std::istringstream in(text);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, kType)) {
      if (s.types.contains(m[1])) s.problems.push_back("family typed twice: " + line);
      s.types[m[1]] = m[2];
    } else if (std::regex_match(line, kHelp)) {
    } else if (std::regex_match(line, m, kSample)) {
      std::string name = m[1];
      std::string family = name;
      // Histogram samples carry a suffix that their TYPE line lacks:
      // "zeve_http_request_duration_seconds_count" belongs to
      // "zeve_http_request_duration_seconds". A name that is itself typed is left whole, so a
      // family that really ends in such a suffix still resolves.
      for (std::string suffix : {"_bucket", "_sum", "_count"}) {
        if (!s.types.contains(family) && family.ends_with(suffix)) {
          family = family.substr(0, family.size() - suffix.size());
        }
      }
      // Types are recorded as lines are read, so this also catches a TYPE line that comes after
      // its samples.
      if (!s.types.contains(family)) s.problems.push_back("sample before its TYPE: " + line);
      try {
        std::string value = m[5];
        // An unlabelled sample leaves group 2 empty and is stored under its bare name. stod throws
        // on text that does not start with a number, and the handler below records that as a
        // problem.
        s.samples[name + std::string(m[2])] = value == "+Inf" ? INFINITY : std::stod(value);
      } catch (...) {
        s.problems.push_back("bad value: " + line);
      }
    } else {
      // Blank lines and comments other than HELP and TYPE end up here as well.
      s.problems.push_back("unreadable line: " + line);
    }
  }
  // Checks the naming rule in both directions: a counter has to end in _total, and nothing else
  // may.
  for (const auto& [family, type] : s.types) {
    if (type == "counter" && !family.ends_with("_total"))
      s.problems.push_back("counter without _total: " + family);
    if (type != "counter" && family.ends_with("_total"))
      s.problems.push_back("_total on a " + type + ": " + family);
  }
  return s;
}

// Starts a real node for each test, so counters do not carry over from one test to the next.
class Metrics : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs against a
    // node that did not start.
    ASSERT_TRUE(node_.Start(why)) << why;
  }
  // Fetches and parses the page, and fails the test on any format problem. It uses EXPECT because
  // the fatal ASSERT macros cannot be used in a function that returns a value; without a response
  // it returns an empty Scrape.
  Scrape scrape() {
    auto r = NodeWithMetrics::Get(node_.metricsPort, "/metrics");
    EXPECT_TRUE(r) << r.error().message();
    if (!r) return {};
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->Header("Content-Type").starts_with("text/plain; version=0.0.4"))
        << r->Header("Content-Type");
    Scrape s = parse(r->body);
    EXPECT_TRUE(s.problems.empty()) << ::testing::PrintToString(s.problems);
    return s;
  }
  NodeWithMetrics node_;
};

TEST_F(Metrics, FamiliesAreNamedAndTyped) {
  Scrape s = scrape();
  // These families have to be present, but additional ones on the page are no failure.
  const std::map<std::string, std::string> expected = {
      {"zeve_http_requests_total", "counter"},
      {"zeve_http_request_duration_seconds", "histogram"},
      {"zeve_http_open_connections", "gauge"},
      {"zeve_bridge_log_entries_accepted_total", "counter"},
      {"zeve_bridge_log_entries_refused_total", "counter"},
      {"zeve_log_queue_entries", "gauge"},
      {"zeve_log_queue_bytes", "gauge"},
      {"zeve_log_writer_commits_total", "counter"},
      {"zeve_log_writer_commit_entries", "histogram"},
      {"zeve_log_writer_commit_bytes", "histogram"},
      {"zeve_store_write_stalls_total", "counter"},
      {"zeve_store_size_bytes", "gauge"},
      {"zeve_store_memtable_bytes", "gauge"},
      {"zeve_store_table_readers_bytes", "gauge"},
      {"zeve_store_block_cache_bytes", "gauge"},
      {"zeve_bridge_key_validations_total", "counter"},
      {"zeve_bridge_forwards_total", "counter"},
      {"zeve_heartbeat_failures_total", "counter"},
      {"zeve_heartbeat_last_success_timestamp_seconds", "gauge"},
      {"process_resident_memory_bytes", "gauge"},
      {"process_open_fds", "gauge"},
      {"process_cpu_seconds_total", "counter"},
  };
  for (const auto& [family, type] : expected) {
    // The map's operator[] gives an empty type for a missing family, so absence fails here under
    // the family's name.
    EXPECT_EQ(s.types[family], type) << family;
  }
  EXPECT_GT(s.samples["process_resident_memory_bytes"], 0);
  EXPECT_GT(s.samples["zeve_store_size_bytes"], 0);
  EXPECT_GT(s.samples["zeve_store_memtable_bytes"], 0);  // an open memtable has its arena
  // The node registered and sent its first heartbeat before it answered.
  EXPECT_GT(s.samples["zeve_heartbeat_last_success_timestamp_seconds"], 0);
}

TEST_F(Metrics, CountersMoveWithTraffic) {
  const std::string logs200 = R"(zeve_http_requests_total{route="/v1/bridge/logs",status="200"})";
  const std::string logs401 = R"(zeve_http_requests_total{route="/v1/bridge/logs",status="401"})";
  const std::string accepted = "zeve_bridge_log_entries_accepted_total";
  const std::string unauthorized =
      R"(zeve_bridge_log_entries_refused_total{reason="unauthorized"})";
  const std::string fresh = R"(zeve_bridge_key_validations_total{outcome="fresh"})";
  const std::string cached = R"(zeve_bridge_key_validations_total{outcome="cached"})";
  const std::string latency =
      R"(zeve_http_request_duration_seconds_count{route="/v1/bridge/logs"})";
  // The test compares differences, since the node may have counted something before. A series that
  // is not on the page yet reads as 0 through operator[].
  Scrape before = scrape();

  // All three posts name the same server and use the default key, so the first needs a fresh
  // validation and the other two can be answered from the cache.
  for (int i = 0; i < 3; ++i) {
    auto r = node_.PostLog("gmod-metrics");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : r.error().message());
  }
  // The wrong key has to count as one refusal and one 401, without adding to the fresh or cached
  // validations.
  auto refused = node_.PostLog("gmod-metrics", "not-a-key");
  ASSERT_TRUE(refused && refused->status == 401);

  Scrape after = scrape();
  EXPECT_EQ(after.samples[logs200] - before.samples[logs200], 3);
  EXPECT_EQ(after.samples[logs401] - before.samples[logs401], 1);
  EXPECT_EQ(after.samples[accepted] - before.samples[accepted], 3);
  EXPECT_EQ(after.samples[unauthorized] - before.samples[unauthorized], 1);
  EXPECT_EQ(after.samples[fresh] - before.samples[fresh], 1);  // then cached
  EXPECT_EQ(after.samples[cached] - before.samples[cached], 2);
  // Three accepted requests and one refused make four, so the histogram times refusals too.
  EXPECT_EQ(after.samples[latency] - before.samples[latency], 4);
  // Only a lower bound is certain, since the writer may put several entries into one commit.
  EXPECT_GE(after.samples["zeve_log_writer_commits_total"] -
                before.samples["zeve_log_writer_commits_total"],
            1);
}

TEST_F(Metrics, SecondListenerOnlyAndNoToken) {
  auto onEdge = NodeWithMetrics::Get(node_.edgePort, "/metrics");
  ASSERT_TRUE(onEdge);
  EXPECT_EQ(onEdge->status, 404);

  auto status = NodeWithMetrics::Get(node_.metricsPort, "/status.json");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  auto state = testsupport::ReadTextFile(node_.dir.Join("data/instance.json")).value_or("");
  // The pattern matches the whole file and keeps only the captured token; [\s\S] is used because a
  // dot does not match line breaks. Without a match the text comes back unchanged, which the
  // comparison with state below detects. A missing file gives an empty token and fails just before
  // that.
  auto token =
      std::regex_replace(state, std::regex(R"re([\s\S]*"api_token": "([^"]+)"[\s\S]*)re"), "$1");
  ASSERT_FALSE(token.empty());
  ASSERT_NE(token, state) << state;
  EXPECT_EQ(status->body.find(token), std::string::npos);
  auto page = NodeWithMetrics::Get(node_.metricsPort, "/metrics");
  EXPECT_EQ(page->body.find(token), std::string::npos);
}

// A page that a rebinding name serves cannot read the listener: only address literals,
// "localhost" and the listed name get an answer. Every answer carries the protective headers.
TEST_F(Metrics, AnswersOnlyKnownHostsWithProtectiveHeaders) {
  const std::string port = std::to_string(node_.metricsPort);
  // The connection goes to the same port each time and only the Host header varies, as it would
  // when a foreign name resolves to this machine.
  const struct {
    std::string host;
    int status;
  } hosts[] = {
      {"127.0.0.1:" + port, 200},      {"127.0.0.1", 200},
      {"localhost:" + port, 200},      {"[::1]:" + port, 200},
      {std::string(kListedHost), 200}, {"evil.example", 421},
      {"evil.example:" + port, 421},   {"127.0.0.1.nip.example", 421},
  };
  for (const char* path : {"/", "/status.json", "/metrics"}) {
    for (const auto& h : hosts) {
      auto r = NodeWithMetrics::Get(node_.metricsPort, path, h.host);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->status, h.status) << path << " Host: " << h.host;
      // The refusal is a fixed text, so it reveals nothing of the page that was asked for.
      if (h.status == 421) EXPECT_EQ(r->body, "421 Misdirected Request\n");
      EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff") << path;
      EXPECT_EQ(r->Header("Cache-Control"), "no-store") << path;
      std::string_view policy = r->Header("Content-Security-Policy");
      EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << path << ": " << policy;
      EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << path << ": " << policy;
    }
  }

  // A body past a route's bound is refused unread, under the same Host rule and headers.
  for (const auto& [host, status] : {std::pair<std::string, int>{"127.0.0.1:" + port, 413},
                                     std::pair<std::string, int>{"evil.example", 421}}) {
    // The body is one byte over the limit, the smallest size that has to be refused. An unknown
    // host gets 421 and not 413, so the Host rule takes precedence over the size rule.
    auto r = net::HttpClient().Do(
        net::ClientRequest("POST", "http://127.0.0.1:" + port + "/status.json", {{"Host", host}},
                           std::string(net::kUnreadBodyLimit + 1, 'x')));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, status) << host;
    EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff") << host;
    EXPECT_NE(r->Header("Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos)
        << host;
  }

  // The page's policy admits exactly its own inline script and style.
  auto page = NodeWithMetrics::Get(node_.metricsPort, "/");
  ASSERT_TRUE(page);
  const std::string policy(page->Header("Content-Security-Policy"));
  EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  // The expected hashes are computed from the page as served, so editing its script or style needs
  // no change here.
  for (const auto& [tag, directive] :
       {std::pair{"script", "script-src"}, std::pair{"style", "style-src"}}) {
    const std::string open = std::string("<") + tag + ">";
    // Looks for the bare tag without attributes and moves past it, to the first character of the
    // inline text.
    const std::size_t start = page->body.find(open) + open.size();
    const std::size_t end = page->body.find(std::string("</") + tag + ">", start);
    ASSERT_NE(end, std::string::npos) << tag;
    // A content security policy hash covers every character between the tags, including line
    // breaks and indentation, so the slice must not be trimmed.
    auto digest = crypto::Sha256Base64(std::string_view(page->body).substr(start, end - start));
    ASSERT_TRUE(digest);
    EXPECT_NE(policy.find(std::string(directive) + " 'sha256-" + *digest + "'"), std::string::npos)
        << tag << ": " << policy;
  }
}

}  // namespace
}  // namespace zeve::statustest
