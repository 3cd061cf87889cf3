// The check loop and the start-up step: when an updater runs, and that a stop never waits for
// the interval.
#include <gtest/gtest.h>

#include <future>

#include "autoupdate/startup.hpp"
#include "autoupdate/updater.hpp"
#include "test_support.hpp"

namespace zeve::autoupdate {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using testing::FakeTransport;
using testing::Lines;
using testing::TestKey;

UpdaterHooks quietHooks(Lines& lines) {
  UpdaterHooks hooks;
  hooks.printLine = lines.sink();
  // FAIL() returns from the enclosing function, which therefore has to return void, as this lambda
  // does.
  hooks.exitProcess = [](int status) { FAIL() << "process would end with " << status; };
  hooks.executablePath = []() -> Result<std::string> { return Fail("no executable in this test"); };
  return hooks;
}

// Stops the updater on another thread and reports whether that returned (bounded wait, so a stop
// stuck in the six-hour interval fails the test instead of hanging it).
bool stopsPromptly(Updater& updater) {
  auto done = std::async(std::launch::async, [&] { updater.Stop(); });
  return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

TEST(CheckLoop, ChecksAtOnceThenWaitsTheIntervalAndStopsWithoutWaitingItOut) {
  auto transport = std::make_shared<FakeTransport>();
  Lines lines;
  Updater updater("http://backend.test", "1.0.0", TestKey().raw(), kCheckInterval, transport,
                  quietHooks(lines));
  // Set before Start, because the first check runs at once and would otherwise race with this
  // call.
  transport->set(updater.checkURL(), Response{204, ""});
  updater.Start();

  // Start returns while the check runs on another thread. Without this wait the stop could come
  // before the first request, and the count of 1 below would not be certain.
  ASSERT_TRUE(transport->waitForRequests(1));
  ASSERT_TRUE(stopsPromptly(updater));
  EXPECT_EQ(transport->requests().size(), 1u);
  // Read only after the stop has returned: the request is recorded before its outcome is printed,
  // so right after waitForRequests the second line may still be missing.
  EXPECT_EQ(lines.get(), (std::vector<std::string>{"[AutoUpdate] Checking for updates...",
                                                   "[AutoUpdate] Up to date"}));
}

TEST(CheckLoop, WithoutKeyReportsDisabledAndNeverChecks) {
  auto transport = std::make_shared<FakeTransport>();
  Lines lines;
  Updater updater("http://backend.test", "1.0.0", std::nullopt, kCheckInterval, transport,
                  quietHooks(lines));
  updater.Start();
  // Stop also has to return when Start began no checks.
  updater.Stop();
  EXPECT_EQ(lines.get(), std::vector<std::string>{"[AutoUpdate] Disabled (missing public key)"});
  EXPECT_TRUE(transport->requests().empty());
}

TEST(StartUpdater, StartsOnlyWithAutoUpdateAndAValidKey) {
  TestKey ed25519;
  // A well-formed PEM key of the wrong kind, which gets past the PEM parsing and reaches the
  // algorithm check; "not a key" already fails at the first of these.
  TestKey ec = TestKey::EcP256();
  struct Case {
    const char* name;
    bool autoUpdate;
    std::string key;
    bool started;
    std::vector<std::string> printed;
  } cases[] = {
      {"auto-update off", false, ed25519.publicPem(), false, {}},
      {"no key", true, "", false, {}},
      {"key not PEM",
       true,
       "not a key",
       false,
       {"[AutoUpdate] Invalid public key: invalid PEM public key"}},
      {"key of another algorithm",
       true,
       ec.publicPem(),
       false,
       {"[AutoUpdate] Invalid public key: not an Ed25519 public key"}},
      {"valid key", true, ed25519.publicPem(), true, {"[AutoUpdate] Checking for updates..."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<FakeTransport>();
    Lines lines;
    StartupSettings settings{c.autoUpdate, c.key, "http://backend.test", "1.0.0"};
    auto updater = StartUpdater(settings, transport, quietHooks(lines));
    // A null result is how StartUpdater reports that nothing was started. With no key it does so
    // silently, unlike an Updater built directly without one, which prints the "Disabled" line.
    EXPECT_EQ(updater != nullptr, c.started);
    if (updater) {
      ASSERT_TRUE(transport->waitForRequests(1));
      ASSERT_TRUE(stopsPromptly(*updater));
      EXPECT_EQ(transport->requests(), std::vector<std::string>{updater->checkURL()});
      // No reply was set for the check URL in this test, so only the first line, printed before
      // the request, is compared.
      EXPECT_EQ(lines.get().front(), c.printed.front());
    } else {
      EXPECT_EQ(lines.get(), c.printed);
    }
  }
}

}  // namespace
}  // namespace zeve::autoupdate
