// The page of one game server in a real headless browser (Debian's chromium, driven over its
// DevTools protocol): reached from the status page's row, it shows a log line bridge-sim sends
// without a reload, narrows its rows with a filter, shows hostile texts as text, lists the
// players, and causes no console message. A screenshot is kept in the build directory
// (server_page.png).
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>

#include "devtools.hpp"
#include "node_with_metrics.hpp"

namespace zeve::statustest {
namespace {

using testsupport::RunProcess;

constexpr const char* kServer = "gmod-page-1";  // bridge-sim's first server with that prefix

bool chromiumInstalled() {
  return RunProcess("/bin/sh", {.args = {"-c", "command -v chromium"}}).exitCode == 0;
}

// Quoted for a script: the text as a JSON string.
std::string js(std::string_view text) { return boost::json::serialize(boost::json::string(text)); }

class ServerPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!chromiumInstalled()) {
      GTEST_SKIP() << "chromium is not installed: scripts/bootstrap installs it; the server page "
                      "was not loaded in a browser";
    }
    std::string why;
    ASSERT_TRUE(node_.Start(why)) << why;
    ASSERT_TRUE(browser_.Start(node_.dir.Join("chromium-profile"), why)) << why;
  }

  void postLog(const std::string& category, const std::string& message) {
    // The bridge takes category and message from the entry's extra data.
    boost::json::object body{{"serverId", kServer},
                             {"extra", {{"category", category}, {"message", message}}}};
    auto r = net::HttpClient().Do(net::ClientRequest(
        "POST", "http://127.0.0.1:" + std::to_string(node_.edgePort) + "/v1/bridge/logs",
        {{"Content-Type", "application/json"}, {"X-API-Key", kBridgeKey}},
        boost::json::serialize(body)));
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : r.error().message());
  }

  void runBridgeSim() {
    auto sim = RunProcess(
        std::string(ZEVE_BUILD_DIR) + "/bridge-sim",
        {.args = {"-url", "http://127.0.0.1:" + std::to_string(node_.edgePort), "-api-key",
                  kBridgeKey, "-servers", "1", "-server-prefix", "gmod-page-", "-duration", "2s",
                  "-log-rate", "5", "-delta-rate", "2", "-heartbeat-every", "1s"}},
        std::chrono::minutes(1));
    ASSERT_EQ(sim.exitCode, 0) << sim.out << sim.err;
  }

  NodeWithMetrics node_;
  DevTools browser_;
};

TEST_F(ServerPage, ShowsNewLogsLiveFiltersAndRendersTextAsText) {
  postLog("setup", "first line");
  runBridgeSim();

  // From the status page's row to the server's page.
  browser_.Navigate(node_.PageURL());
  const std::string link = "document.querySelector('tr[data-server=" + js(kServer) + "] a')";
  ASSERT_TRUE(browser_.WaitFor(link));
  EXPECT_EQ(browser_.Evaluate(link + ".textContent"), kServer);
  browser_.Navigate(browser_.Evaluate(link + ".href").as_string().c_str());
  ASSERT_TRUE(browser_.WaitFor("document.querySelectorAll('#logs tr[data-id]').length > 1"));
  EXPECT_EQ(browser_.Evaluate("document.getElementById('server-id').textContent"), kServer);
  ASSERT_TRUE(browser_.WaitFor("document.querySelectorAll('#players tr[data-player]').length > 0"));

  // A line bridge-sim sends now appears at the top, marked new, in the same document.
  browser_.Evaluate("window.sameDocument = true; window.before = new Set([...document.querySelectorAll('#logs tr[data-id]')].map(r => r.dataset.id)); 1");
  runBridgeSim();
  EXPECT_TRUE(browser_.WaitFor(
      "[...document.querySelectorAll('#logs tr.fresh')].some(r => !window.before.has(r.dataset.id))"));
  EXPECT_EQ(browser_.Evaluate("window.sameDocument"), true);

  // Hostile texts: a message that would be markup, then a filter that narrows to it.
  const std::string hostile = R"(<img src=x onerror="window.pwned=1"><b>bold</b> & "quotes")";
  postLog("hostile", hostile);
  const std::string rows = "document.querySelectorAll('#logs tr[data-id]')";
  const double all = browser_.Evaluate(rows + ".length").to_number<double>();
  browser_.Evaluate("const f = document.getElementById('f-category'); f.value = 'hostile'; "
                    "f.dispatchEvent(new Event('input')); 1");
  ASSERT_TRUE(browser_.WaitFor(rows + ".length === 1"));
  EXPECT_LT(1, all);
  EXPECT_EQ(browser_.Evaluate("document.querySelector('#logs td.message').textContent"),
            boost::json::value(hostile));
  EXPECT_EQ(browser_.Evaluate("document.querySelectorAll('#logs img, #logs b').length"), 0);
  EXPECT_EQ(browser_.Evaluate("window.pwned === undefined"), true);
  EXPECT_EQ(browser_.Evaluate("document.getElementById('page-errors').textContent"), "");

  const std::string shot = std::string(ZEVE_BUILD_DIR) + "/server_page.png";
  browser_.Evaluate("const g = document.getElementById('f-category'); g.value = ''; "
                    "g.dispatchEvent(new Event('input')); 1");
  ASSERT_TRUE(browser_.WaitFor(rows + ".length > 1"));
  std::string png = browser_.Screenshot();
  ASSERT_GT(png.size(), 10000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  std::ofstream(shot, std::ios::binary | std::ios::trunc) << png;

  // A hostile server id in the address is text too.
  browser_.Navigate(node_.PageURL() + "server?id=%3Cb%3Ex%3C%2Fb%3E");
  ASSERT_TRUE(browser_.WaitFor("document.getElementById('server-id').textContent === '<b>x</b>'"));
  ASSERT_TRUE(browser_.WaitFor("document.querySelector('#logs td') !== null"));
  EXPECT_EQ(browser_.Evaluate("document.querySelectorAll('header b').length"), 0);

  for (const std::string& problem : browser_.Problems()) ADD_FAILURE() << problem;
}

}  // namespace
}  // namespace zeve::statustest
