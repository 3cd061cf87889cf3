// The service manager in-process: a real store in a temporary directory, the edge server on a
// loopback port the OS picks, and a fake backend for registration and heartbeats.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "core/manager.hpp"
#include "net/http_client.hpp"
#include "support/fake_backend.hpp"
#include "support/link_support.hpp"
#include "support/temp_dir.hpp"

namespace zeve::linktest {
namespace {

using testsupport::PathExists;
using testsupport::TempDir;

// The backend's answer to a registration; the tests expect this id and token in the configuration
// afterwards.
constexpr const char* kRegistered = R"({"instance":{"id":"inst-1"},"apiToken":"tok-1"})";

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Start writes the new identity into cfg_, and the manager logs through logger_, so both must
// outlive it. Managers are locals of the test bodies and are gone before these members. dir_ comes
// first because the logger and the configuration take their paths from it.
class ServiceManager : public ::testing::Test {
 protected:
  ServiceManager() {
    cfg_ = LoadTestConfig(dir_, backend_.BaseURL());
    cfg_.Server.Port = 0;  // the OS picks; HTTPPort() tells which
  }

  core::ManagerOptions options() {
    core::ManagerOptions o;
    o.logger = &logger_;
    o.serverThreads = 1;
    return o;
  }
  // A failed build is recorded here and returned as null, so callers assert the pointer before
  // using it.
  std::unique_ptr<core::Manager> newManager() {
    auto m = core::NewManager(cfg_, options());
    EXPECT_TRUE(m) << m.error().message();
    return m ? std::move(*m) : nullptr;
  }
  // Counts each heartbeat since the backend was built, including those of an earlier manager in
  // the same test.
  void waitForHeartbeats(size_t n) {
    while (backend_.CallsTo("/v1/zeve/heartbeat").size() < n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::string logs() const { return ReadLogs(dir_.Join("logs")); }

  TempDir dir_;
  FakeBackend backend_;
  logs::Logger logger_{dir_.Join("logs")};
  config::Config cfg_;
};

TEST_F(ServiceManager, StartsRegisteredServesHealthAndStopsOnce) {
  // Queued before Start, which registers while it runs and needs the answer waiting.
  backend_.Queue({201, kRegistered});
  auto m = newManager();
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->Start());
  EXPECT_EQ(cfg_.Instance.Id, "inst-1");
  EXPECT_EQ(cfg_.Instance.ApiToken(), "tok-1");

  const std::uint16_t port = m->HTTPPort();
  ASSERT_NE(port, 0);
  net::HttpClient client;
  auto health =
      client.Do(net::ClientRequest("GET", "http://127.0.0.1:" + std::to_string(port) + "/health"));
  ASSERT_TRUE(health) << health.error().message();
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body,
            "{\"instanceId\":\"inst-1\",\"status\":\"healthy\",\"version\":\"1.0.0\"}\n");
  waitForHeartbeats(1);

  // The log shows the configured port, 0, not the one the OS picked; that one comes from
  // HTTPPort().
  EXPECT_NE(logs().find(R"("message":"SDK started successfully","component":"Manager",)"
                        R"("details":{"host":"127.0.0.1","instanceId":"inst-1","port":0})"),
            std::string::npos)
      << logs();

  // The updater's hook and the signal path may both stop; the second call changes nothing.
  std::thread other([&] { m->Stop(); });
  m->Stop();
  other.join();
  m->Stop();
  // Three calls, two of them concurrent, must leave a single stop message.
  EXPECT_EQ(count(logs(), "[INFO] [Manager] SDK stopped gracefully"), 1u) << logs();
  EXPECT_FALSE(
      client.Do(net::ClientRequest("GET", "http://127.0.0.1:" + std::to_string(port) + "/health")));
}

TEST_F(ServiceManager, ARegisteredNodeRestartsWithoutRegistering) {
  backend_.Queue({201, kRegistered});
  {
    // The inner scope destroys the first manager before the second is built on the same directory
    // and store.
    auto first = newManager();
    ASSERT_TRUE(first && first->Start());
    first->Stop();
  }
  // The next start loads the saved identity, as the node does at start-up.
  cfg_ = LoadTestConfig(dir_, backend_.BaseURL());
  // Reloading replaces the whole configuration, so the port has to be set to 0 again.
  cfg_.Server.Port = 0;
  EXPECT_EQ(cfg_.Instance.Id, "inst-1");
  auto second = newManager();
  ASSERT_TRUE(second && second->Start());
  waitForHeartbeats(2);
  second->Stop();
  // One registration over both runs: the second start used the saved identity, and no second
  // answer was queued for it.
  EXPECT_EQ(backend_.CallsTo("/v1/zeve/register").size(), 1u);
  EXPECT_EQ(count(logs(), "[INFO] [Manager] SDK started successfully"), 2u);
}

TEST_F(ServiceManager, APortInUseIsNoStartFailure) {
  cfg_.Server.Port = backend_.Port();  // taken by the fake backend
  backend_.Queue({201, kRegistered});
  auto m = newManager();
  ASSERT_TRUE(m);
  auto started = m->Start();
  ASSERT_TRUE(started) << started.error().message();
  // A port of 0 means that nothing is listening, although Start reported success.
  EXPECT_EQ(m->HTTPPort(), 0);
  waitForHeartbeats(1);  // the heartbeat runs without the edge API
  EXPECT_NE(logs().find("SDK started successfully"), std::string::npos);
  m->Stop();
  EXPECT_NE(logs().find("SDK stopped gracefully"), std::string::npos);
}

TEST_F(ServiceManager, AFailedRegistrationFailsTheStart) {
  backend_.Queue({403, R"({"error":"invalid registration code"})"});
  auto m = newManager();
  ASSERT_TRUE(m);
  auto started = m->Start();
  ASSERT_FALSE(started);
  // The message carries the status but not the reason from the response body. Start puts its own
  // prefix in front, while the log entry below holds the inner error alone.
  EXPECT_EQ(started.error().message(),
            "failed to register instance: registration failed: status 403");
  const std::string text = logs();
  EXPECT_NE(
      text.find(R"("level":"ERROR","message":"Instance registration failed","component":"Manager",)"
                R"("error":"registration failed: status 403","details":{"backendUrl":")" +
                backend_.BaseURL() + R"(","instanceId":""})"),
      std::string::npos)
      << text;
  EXPECT_TRUE(backend_.CallsTo("/v1/zeve/heartbeat").empty());
}

TEST_F(ServiceManager, TheStateDirectoryIsPrivateEvenWithTheStoreInside) {
  ::umask(022);
  // Building is enough here: the directory and the store exist before Start is called.
  auto m = newManager();
  ASSERT_TRUE(m);
  EXPECT_EQ(testsupport::FileMode(dir_.Join("data")), 0700);  // holds instance.json and zeve.db
  // 0755 is what the umask of 022 leaves of 0777, so the result depends on the mask set above.
  EXPECT_EQ(testsupport::FileMode(dir_.Join("data/zeve.db")), 0755);
}

TEST_F(ServiceManager, KeysOrStoreThatCannotBeSetUpFailTheBuild) {
  testsupport::WriteTextFile(dir_.Join("blocker"), "a file, not a directory");
  struct Case {
    const char* phase;
    std::string* path;
    const char* error;
  };
  // Both good paths are kept, since each case points at the field it will spoil and the loop has
  // to restore it.
  const std::string keysPath = cfg_.Security.PrivateKeyPath;
  const std::string storePath = cfg_.Database.Path;
  for (Case c :
       {Case{"crypto_init", &cfg_.Security.PrivateKeyPath, "failed to initialize crypto: "},
        Case{"database_init", &cfg_.Database.Path, "failed to initialize database: "}}) {
    // Restoring both paths first means one setting is wrong per turn. In the second turn the keys
    // therefore succeed and the failure comes from the store.
    cfg_.Security.PrivateKeyPath = keysPath;
    cfg_.Database.Path = storePath;
    *c.path = dir_.Join("blocker/sub");
    // Called directly because newManager() would record the expected failure as a test failure.
    auto m = core::NewManager(cfg_, options());
    ASSERT_FALSE(m) << c.phase;
    EXPECT_EQ(m.error().message().rfind(c.error, 0), 0u) << m.error().message();
    // Log text adds up over the turns; the phase name ties the line to its own case.
    EXPECT_NE(logs().find("[FATAL] [Manager] Startup failed during: " + std::string(c.phase)),
              std::string::npos)
        << logs();
  }
  // The key pair made before the store failed stays on disk.
  EXPECT_TRUE(PathExists(keysPath));
}

}  // namespace
}  // namespace zeve::linktest
