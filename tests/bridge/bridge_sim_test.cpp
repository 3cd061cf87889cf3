// bridge-sim against a node: every kind of call gets through, and every log line the node
// acknowledged is in its store.
#include <gtest/gtest.h>

#include <regex>

#include "bridge/bridge_node.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

namespace zeve::bridge::testing {
namespace {

// Gives the number in the first capture group of the first match, or 0 when nothing matches, so a
// missing report line reads as a count of zero. The pattern needs a group of digits, since
// std::stoull throws on empty text.
uint64_t countAfter(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return 0;
  return std::stoull(m[1].str());
}

TEST(BridgeSim, PlaysServersAgainstANode) {
  testsupport::ScopedEnv env;
  // Proxy settings left over from the shell could send the requests somewhere other than straight
  // to the node, so they go before anything is started.
  for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env.Unset(proxy);
  FakeBackend backend;
  // These names must agree with the -server-prefix and -servers arguments below: "test-sim-" with
  // two servers gives test-sim-1 and test-sim-2.
  for (const char* server : {"test-sim-1", "test-sim-2"}) backend.AcceptKey("sim-key", server);
  config::EnvironmentConfig settings;
  // With limiting on, a refused call would break the check that calls sent equal calls answered
  // 200.
  settings.RateLimit = false;
  BridgeNode node(backend.Url(), settings);

  auto r = testsupport::RunProcess(std::string(ZEVE_BUILD_DIR) + "/bridge-sim",
                                   {.args = {"-url",
                                             node.BaseUrl(),
                                             "-api-key",
                                             "sim-key",
                                             "-servers",
                                             "2",
                                             "-server-prefix",
                                             "test-sim-",
                                             "-duration",
                                             "1s",
                                             "-heartbeat-every",
                                             "200ms",
                                             "-delta-rate",
                                             "10",
                                             "-log-rate",
                                             "50",
                                             "-concurrency",
                                             "4",
                                             "-report-every",
                                             "0",
                                             "-seed",
                                             "7"}},
                                   std::chrono::seconds(60));
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("errors 0\n"), std::string::npos) << r.out;
  for (const char* kind : {"heartbeat", "delta", "log", "categories"}) {
    const uint64_t sent = countAfter(r.out, std::string(kind) + ": sent (\\d+),");
    // Needed because countAfter gives 0 for a missing line: without it, a kind absent from the
    // report would pass the next check as 0 == 0.
    EXPECT_GT(sent, 0u) << kind << "\n" << r.out;
    EXPECT_EQ(countAfter(r.out, std::string(kind) + ": sent \\d+, answered 200 x (\\d+), errors 0"),
              sent)
        << kind << "\n"
        << r.out;
  }

  // The flush comes before the count, so that log lines still waiting to be written are not
  // missed.
  ASSERT_TRUE(node.db().FlushLogs().has_value());
  int64_t stored = 0;
  for (const char* server : {"test-sim-1", "test-sim-2"}) {
    auto count = node.db().CountLogs(server, "", "", "");
    ASSERT_TRUE(count.has_value());
    stored += *count;
  }
  // The report gives one log total for both servers, hence the sum.
  EXPECT_EQ(static_cast<uint64_t>(stored), countAfter(r.out, "log: sent (\\d+),"));
  EXPECT_FALSE(backend.WaitForForwarded(1).empty());
}

}  // namespace
}  // namespace zeve::bridge::testing
