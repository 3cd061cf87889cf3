// One update check against a fake backend: what it asks and what it prints.
#include <gtest/gtest.h>

#include "autoupdate/updater.hpp"
#include "test_support.hpp"

namespace zeve::autoupdate {
namespace {

using testing::FakeTransport;
using testing::Lines;
using testing::TestKey;

constexpr char kBackend[] = "http://backend.test";

class UpdateCheck : public ::testing::Test {
 protected:
  // Each call builds a new updater, but all of them share the fixture's key, transport and line
  // buffer, so requests and output of several updaters in one test add up in the same place.
  std::unique_ptr<Updater> makeUpdater(std::string backend = kBackend) {
    UpdaterHooks hooks;
    hooks.printLine = lines.sink();
    hooks.exitProcess = [this](int status) { exits.push_back(status); };
    hooks.stopServices = [this] { ++stops; };
    // An install that asked for the path would get this error and not the path of the running test
    // binary.
    hooks.executablePath = []() -> Result<std::string> {
      return Fail("no executable in this test");
    };
    return NewUpdater(std::move(backend), "1.0.0", key.raw(), kCheckInterval, transport, hooks);
  }

  TestKey key;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  Lines lines;
  std::vector<int> exits;
  int stops = 0;
  // Has to stay the last member: its initializer calls makeUpdater, which uses key, transport and
  // lines, and members are constructed in declaration order.
  const std::string kCheckURL = makeUpdater()->checkURL();
};

// The names the backend knows the Linux release archives by (linux-amd64, linux-arm64).
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#if defined(__x86_64__)
constexpr char kLinuxArch[] = "amd64";
#else
constexpr char kLinuxArch[] = "arm64";
#endif
TEST_F(UpdateCheck, AsksForThisBuildsPlatformWithTheBaseURLAsGiven) {
  makeUpdater("http://backend.test/")->checkForUpdates();
  // The base URL is not normalized: its trailing "/" is followed by the path's own "/", hence the
  // "//v1" expected here.
  EXPECT_EQ(transport->requests(),
            std::vector<std::string>{
                "http://backend.test//v1/zeve/updates/check?platform=linux&arch=" +
                std::string(kLinuxArch) + "&current=1.0.0"});
}
#endif

TEST_F(UpdateCheck, PrintsTheOutcome) {
  // 0.9.0 is lower than the running 1.0.0, yet the table expects it to be announced as a new
  // version: a release counts as new when its version differs, not when it is higher. An equal
  // version gives "No update available" even when marked mandatory.
  const std::string optionalRelease =
      R"({"version":"0.9.0","releaseDate":"2024-05-01T10:00:00Z","downloadUrl":"http://dl.test/zeve",)"
      R"("checksum":"00","signature":"00","mandatory":false,"notes":"older build"})";
  struct Case {
    std::string name;
    Result<Response> reply;
    std::vector<std::string> printed;  // after "Checking for updates..."
  } cases[] = {
      {"no update", Response{204, ""}, {"[AutoUpdate] Up to date"}},
      {"same version",
       Response{200, R"({"version":"1.0.0","mandatory":true})"},
       {"[AutoUpdate] No update available"}},
      {"older optional release",
       Response{200, optionalRelease},
       {"[AutoUpdate] New version: 1.0.0 -> 0.9.0", "[AutoUpdate] Notes: older build",
        "[AutoUpdate] Optional update available"}},
      {"server error", Response{500, "{}"}, {"[AutoUpdate] Error: unexpected status code: 500"}},
      {"no reply",
       std::unexpected(Error("dial tcp: connection refused")),
       {"[AutoUpdate] Error: dial tcp: connection refused"}},
      {"bad release date",
       Response{200, R"({"version":"2.0.0","releaseDate":"yesterday"})"},
       {"[AutoUpdate] Error: parsing time \"yesterday\" as RFC 3339: invalid releaseDate"}},
      {"mandatory of wrong type",
       Response{200, R"({"version":"2.0.0","mandatory":"yes"})"},
       {"[AutoUpdate] Error: json: cannot unmarshal into field mandatory of type bool"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one URL, so each reply has to be set before its check runs.
    transport->set(kCheckURL, c.reply);
    // A buffer for this case alone lets the whole output be compared, without lines left by
    // earlier cases. That is why the updater is built here and not by makeUpdater, which prints
    // into the fixture's buffer.
    Lines caseLines;
    UpdaterHooks hooks;
    hooks.printLine = caseLines.sink();
    hooks.exitProcess = [this](int status) { exits.push_back(status); };
    Updater updater(kBackend, "1.0.0", key.raw(), kCheckInterval, transport, hooks);
    updater.checkForUpdates();

    std::vector<std::string> expected{"[AutoUpdate] Checking for updates..."};
    expected.insert(expected.end(), c.printed.begin(), c.printed.end());
    EXPECT_EQ(caseLines.get(), expected);
  }
  // Nothing but update checks was asked: no release was downloaded.
  for (const auto& url : transport->requests()) EXPECT_EQ(url, kCheckURL);
  // exits gathers the statuses of all cases, so one look after the loop covers the whole table.
  EXPECT_TRUE(exits.empty());
}

TEST_F(UpdateCheck, MalformedReplyIsAnError) {
  transport->set(kCheckURL, Response{200, R"({"version": )"});
  makeUpdater()->checkForUpdates();
  auto printed = lines.get();
  // Fatal on purpose: printed[1] below would be out of range if the error line were missing. Only
  // the prefix of that line is checked, so the JSON parser's wording can change freely.
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_TRUE(printed[1].starts_with("[AutoUpdate] Error: ")) << printed[1];
}

TEST_F(UpdateCheck, OptionalReleaseIsAnnouncedAtEveryCheckAndNeverFetched) {
  transport->set(kCheckURL,
                 Response{200, R"({"version":"2.0.0","downloadUrl":"http://dl.test/zeve",)"
                               R"("mandatory":false,"notes":"n"})"});
  auto updater = makeUpdater();
  updater->checkForUpdates();
  updater->checkForUpdates();
  auto printed = lines.get();
  // Compares whole lines, so a count of 2 means one announcement for each of the two checks; an
  // updater that remembered the release it had already announced would give 1.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), "[AutoUpdate] Optional update available"),
            2);
  // A download would show up here as an additional request for the dl.test address.
  EXPECT_EQ(transport->requests(), (std::vector<std::string>{kCheckURL, kCheckURL}));
  EXPECT_EQ(stops, 0);
}

}  // namespace
}  // namespace zeve::autoupdate
