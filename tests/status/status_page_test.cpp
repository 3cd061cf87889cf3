// The status page in a real headless browser (Debian's chromium): it loads without a console
// message or script error, fetches its data from the same listener and lists the game servers
// that bridge-sim plays. A screenshot is kept in the build directory (status_page.png).
#include <gtest/gtest.h>

#include <filesystem>

#include "node_with_metrics.hpp"

namespace zeve::statustest {
namespace {

using testsupport::ProcessResult;
using testsupport::RunProcess;

bool chromiumInstalled() {
  return RunProcess("/bin/sh", {.args = {"-c", "command -v chromium"}}).exitCode == 0;
}

class StatusPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!chromiumInstalled()) {
      GTEST_SKIP() << "chromium is not installed: scripts/bootstrap installs it; the status page "
                      "was not loaded in a browser";
    }
    std::string why;
    ASSERT_TRUE(node_.Start(why)) << why;
  }

  // chromium with the flags of an unattended run and a fresh profile, loading the page and
  // letting its script run for a while of virtual time (fetches hold that clock).
  ProcessResult chromium(std::vector<std::string> mode) {
    std::vector<std::string> args = {
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--user-data-dir=" + node_.dir.Join("chromium-profile-" + std::to_string(runs_++)),
        "--enable-logging=stderr",
        "--v=0",
        "--virtual-time-budget=8000",
        "--window-size=1280,900"};
    args.insert(args.end(), mode.begin(), mode.end());
    args.push_back(node_.PageURL());
    return RunProcess("chromium", {.args = args}, std::chrono::minutes(2));
  }

  NodeWithMetrics node_;
  int runs_ = 0;
};

TEST_F(StatusPage, ShowsTheServersBridgeSimPlaysWithoutConsoleErrors) {
  auto sim =
      RunProcess(std::string(ZEVE_BUILD_DIR) + "/bridge-sim",
                 {.args = {"-url", "http://127.0.0.1:" + std::to_string(node_.edgePort), "-api-key",
                           kBridgeKey, "-servers", "3", "-server-prefix", "gmod-page-", "-duration",
                           "3s", "-log-rate", "10", "-delta-rate", "1", "-heartbeat-every", "1s"}},
                 std::chrono::minutes(1));
  ASSERT_EQ(sim.exitCode, 0) << sim.out << sim.err;

  ProcessResult dom = chromium({"--dump-dom"});
  ASSERT_EQ(dom.exitCode, 0) << dom.err;
  for (const char* server : {"gmod-page-1", "gmod-page-2", "gmod-page-3"}) {
    EXPECT_NE(dom.out.find(std::string("data-server=\"") + server + "\""), std::string::npos)
        << server << "\n"
        << dom.out;
  }
  EXPECT_NE(dom.out.find("<div id=\"page-errors\"></div>"), std::string::npos) << dom.out;
  EXPECT_NE(dom.out.find("accepted"), std::string::npos) << dom.out;  // the backend link
  EXPECT_EQ(dom.err.find(":CONSOLE"), std::string::npos) << dom.err;

  const std::string shot = std::string(ZEVE_BUILD_DIR) + "/status_page.png";
  std::filesystem::remove(shot);
  ProcessResult picture = chromium({"--screenshot=" + shot});
  ASSERT_EQ(picture.exitCode, 0) << picture.err;
  ASSERT_TRUE(std::filesystem::exists(shot)) << picture.err;
  EXPECT_GT(std::filesystem::file_size(shot), 10000u);
  EXPECT_EQ(picture.err.find(":CONSOLE"), std::string::npos) << picture.err;
}

}  // namespace
}  // namespace zeve::statustest
