// The built node against the built development backend, as an operator runs them: start,
// registration, the state file, restart, token rotation, a port in use, graceful stops on
// SIGINT and SIGTERM, and fatal starts. The backend listens on the default build's fixed
// address (127.0.0.1:4000), so these tests hold a CTest resource lock.
#include <gtest/gtest.h>
#include <signal.h>

#ifdef __linux__
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "net/http_client.hpp"
#include "support/fake_backend.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using zeve::testsupport::FileMode;
using zeve::testsupport::PathExists;
using zeve::testsupport::Process;
using zeve::testsupport::ProcessOptions;
using zeve::testsupport::ProcessResult;
using zeve::testsupport::ReadTextFile;
using zeve::testsupport::TempDir;
using zeve::testsupport::WriteTextFile;

// Given both to the backend as an argument and to the node through its config, so registration
// succeeds unless a test writes another code.
constexpr const char* kCode = "e2e-registration-code";
const std::string kDevBackend = std::string(ZEVE_BUILD_DIR) + "/devbackend";

// Compared byte for byte with standard output. It appears once the manager is initialized and
// before it starts: a refused registration still shows it, a database that cannot be opened does
// not.
const std::string kBanner =
    "╔════════════════════════════════════════╗\n"
    "║  Vemko Zeve SDK                        ║\n"
    "║  Version: 1.0.0                        ║\n"
    "║  Status: Starting...                   ║\n"
    "╚════════════════════════════════════════╝\n"
    "\n";

// Steps on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Gives a test its own working directory, port and config. The backend is left to the test to
// start, since some need extra arguments for it, and it must be up before a node that has to
// register. Being declared last, backend_ is destroyed before the directory.
class Node : public ::testing::Test {
 protected:
  void SetUp() override { writeConfig(kCode); }

  // The backend on 127.0.0.1:4000. Another run may still hold the port for a moment: retry.
  void startBackend(std::vector<std::string> extra = {}) {
    // Success is judged by the listening line, not by the process having started. An attempt
    // without it is dropped before the pause, so the next one does not compete with it for the
    // port.
    std::vector<std::string> args = {"-registration-code", kCode};
    args.insert(args.end(), extra.begin(), extra.end());
    for (int attempt = 0; attempt < 60; ++attempt) {
      backend_ = std::make_unique<Process>(kDevBackend, ProcessOptions{.args = args});
      if (backend_->WaitForOutput("devbackend listening on 127.0.0.1:4000", 10s)) return;
      backend_.reset();
      std::this_thread::sleep_for(1s);
    }
    FAIL() << "the development backend could not listen on 127.0.0.1:4000";
  }

  // Paths are relative to the node's working directory, which startNode sets to dir_. Calling this
  // again replaces the whole file and affects nodes started afterwards.
  void writeConfig(const std::string& code, const std::string& databasePath = "./data/zeve.db") {
    WriteTextFile(dir_.Join("config.yaml"),
                  "server:\n    host: 127.0.0.1\n    port: " + std::to_string(port_) +
                      "\ndatabase:\n    path: " + databasePath +
                      "\ninstance:\n    registration_code: " + code + "\n");
  }

  std::unique_ptr<Process> startNode(std::vector<std::pair<std::string, std::string>> env = {}) {
    ProcessOptions o;
    o.args = {"-config", "config.yaml"};
    o.env = std::move(env);
    // Keeps rotation settings from the environment of the test run out of the node, which would
    // otherwise change its tokens unasked. The rotation test sets one of these names through env,
    // so it relies on a set value winning over the removal.
    o.unsetEnv = {"ZEVE_ROTATE_ZEVE_TOKEN_ON_START", "ZEVE_ROTATE_ZEVE_TOKEN_EVERY_HOURS"};
    o.cwd = dir_.path();
    auto node = std::make_unique<Process>(ZEVE_BINARY, o);
    EXPECT_TRUE(node->started()) << node->startError();
    return node;
  }

  // Started and past its first heartbeat, which the backend verified.
  void waitUntilRunning(Process& node, size_t heartbeats) {
    // heartbeats is a total since the backend started, not since this node did: the backend's
    // output keeps growing across node restarts, so a second run has to ask for 2.
    ASSERT_TRUE(node.WaitForOutput("Press Ctrl+C to stop", 60s)) << node.Stdout() << node.Stderr();
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (count(backend_->Stderr(), "POST /v1/zeve/heartbeat 200") < heartbeats) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << backend_->Stderr();
      std::this_thread::sleep_for(10ms);
    }
  }

  ProcessResult stop(Process& node, int sig) {
    EXPECT_TRUE(node.Signal(sig));
    return node.Wait(60s);
  }

  // The whole standard output of a run from start to clean stop. Tests compare it for equality, so
  // a line added, lost or reordered in the node's console output has to be changed here as well.
  std::string expectedStdout() const {
    return kBanner + "✓ SDK started successfully\n✓ HTTP API listening on 127.0.0.1:" +
           std::to_string(port_) +
           "\n✓ Heartbeat connected to backend\n\nPress Ctrl+C to stop\n\n\nShutting down "
           "gracefully...\n✓ SDK stopped successfully\n";
  }

  // A GET to the node's edge API. Its listener binds on a task of its own, possibly after the
  // status lines are out: a refused connection is tried again.
  zeve::Result<zeve::net::ClientResponse> getFromNode(const std::string& pathAndQuery,
                                                      zeve::net::HeaderList headers = {}) const {
    zeve::net::HttpClient client;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      auto r = client.Do(zeve::net::ClientRequest(
          "GET", "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery, headers));
      // A reply with any status ends the loop, 401 included; just a failed request is repeated.
      // The deadline is looked at after the attempt, so there is at least one, and the last error
      // is what the caller sees.
      if (r || std::chrono::steady_clock::now() >= deadline) return r;
      std::this_thread::sleep_for(20ms);
    }
  }

  boost::json::object state() const {
    // A missing file gives an empty object, so a caller can test for "id" and report it, where
    // parsing nothing would throw.
    auto text = ReadTextFile(dir_.Join("data/instance.json"));
    if (!text) return {};
    return boost::json::parse(*text).as_object();
  }

  std::string readLogs() const {
    std::string all;
    std::error_code ec;
    // With the error code, a missing logs directory yields an empty range and so an empty string,
    // not an exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Join("logs"), ec)) {
      all += ReadTextFile(entry.path().string()).value_or("");
    }
    return all;
  }

  TempDir dir_;
  // Picked while the fixture is constructed, before SetUp writes it to the config; requests and
  // the expected output use the same number.
  uint16_t port_ = zeve::linktest::ClosedPort();
  std::unique_ptr<Process> backend_;
};

// The parameter is the signal number, so both signals are held to the same output, files and exit
// status.
class GracefulStop : public Node, public ::testing::WithParamInterface<int> {};

TEST_P(GracefulStop, RegistersServesAndStopsWithStatusZero) {
  startBackend();
  auto node = startNode();
  waitUntilRunning(*node, 1);

  // The backend has answered a heartbeat by now, so the identity it was signed for must already be
  // on disk.
  auto saved = state();
  ASSERT_TRUE(saved.contains("id")) << ReadTextFile(dir_.Join("data/instance.json")).value_or("");
  const std::string id(saved.at("id").as_string());
  EXPECT_FALSE(saved.at("api_token").as_string().empty());
  // Readable and writable by the owner alone, because the file holds the API token.
  EXPECT_EQ(FileMode(dir_.Join("data/instance.json")), 0600);
  EXPECT_NE(backend_->Stderr().find("POST /v1/zeve/register 201 name="), std::string::npos);
  EXPECT_NE(backend_->Stderr().find("instance=" + id + " signature=ok"), std::string::npos)
      << backend_->Stderr();

  auto health = getFromNode("/health");
  ASSERT_TRUE(health) << health.error().message();
  EXPECT_EQ(health->body,
            "{\"instanceId\":\"" + id + "\",\"status\":\"healthy\",\"version\":\"1.0.0\"}\n");

  auto r = stop(*node, GetParam());
  // Tells a normal exit from death by the signal, which is what SIGINT and SIGTERM cause by
  // default when a process has no handler for them.
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, expectedStdout());
  EXPECT_EQ(r.err, "");
  const std::string logs = readLogs();
  EXPECT_NE(logs.find("[INFO] [Manager] SDK started successfully"), std::string::npos) << logs;
  EXPECT_NE(logs.find("[INFO] [Manager] SDK stopped gracefully"), std::string::npos) << logs;
  EXPECT_TRUE(PathExists(dir_.Join("keys/private.pem")));
  EXPECT_TRUE(PathExists(dir_.Join("data/zeve.db")));
}

// GoogleTest needs a distinct name for each parameter. Whatever is not SIGINT is named "SIGTERM"
// here, so a third signal needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Signals, GracefulStop, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                           return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

TEST_F(Node, RestartsWithItsSavedIdentityWithoutRegistering) {
  startBackend();
  std::string firstId;
  for (int run = 1; run <= 2; ++run) {
    auto node = startNode();
    // run doubles as the heartbeat total to wait for: 1 in the first run, 2 in the second, since
    // both runs report to the same backend.
    waitUntilRunning(*node, run);
    if (run == 1) firstId = std::string(state().at("id").as_string());
    auto r = stop(*node, SIGTERM);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  // One registration across two runs, and one signed heartbeat per run under the first id, show
  // that the second start used the saved identity.
  EXPECT_EQ(count(backend_->Stderr(), "POST /v1/zeve/register 201"), 1u) << backend_->Stderr();
  EXPECT_EQ(count(backend_->Stderr(), "instance=" + firstId + " signature=ok"), 2u)
      << backend_->Stderr();
  EXPECT_EQ(std::string(state().at("id").as_string()), firstId);
}

TEST_F(Node, RotatesItsTokenOnStartWhenAsked) {
  startBackend();
  auto node = startNode({{"ZEVE_ROTATE_ZEVE_TOKEN_ON_START", "1"}});
  waitUntilRunning(*node, 1);
  // The backend's 200 shows just that it sent the new token. The node's own message is awaited
  // before its state file is read below.
  ASSERT_TRUE(node->WaitForOutput("Zeve token updated via heartbeat", 30s)) << node->Stderr();
  EXPECT_NE(backend_->Stderr().find("signature=ok rotated=true"), std::string::npos);

  // The backend's pair and the saved pair agree: the registration token is now the previous one.
  zeve::net::HttpClient client;
  auto listed = client.Do(zeve::net::ClientRequest("GET", "http://127.0.0.1:4000/dev/instances"));
  ASSERT_TRUE(listed && listed->status == 200);
  // This test started the backend itself and registered one node with it, so the first entry is
  // that node's.
  auto instance = boost::json::parse(listed->body).as_array().at(0).as_object();
  auto saved = state();
  EXPECT_EQ(saved.at("api_token"), instance.at("apiToken"));
  EXPECT_EQ(saved.at("prev_api_token"), instance.at("prevApiToken"));
  EXPECT_NE(saved.at("api_token"), saved.at("prev_api_token"));

  // The node's edge API takes both tokens of the pair, and no other.
  auto statsWith = [&](const boost::json::value& token) {
    auto r = getFromNode("/v1/stats?server_id=gmod-e2e",
                         {{"X-Zeve-Token", std::string(token.as_string())}});
    // -1 stands for a request that got no reply, which no expected status can match.
    return r ? r->status : -1;
  };
  EXPECT_EQ(statsWith(saved.at("api_token")), 200);
  EXPECT_EQ(statsWith(saved.at("prev_api_token")), 200);
  EXPECT_EQ(statsWith(boost::json::value("not-a-token")), 401);

  auto r = stop(*node, SIGINT);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(Node, APortInUseLeavesTheNodeRunningWithoutItsAPI) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor blocker(io);
  boost::system::error_code ec;
  blocker.open(boost::asio::ip::tcp::v4(), ec);
  // Lets the bind succeed over connections left from an earlier use of the port. On Linux it does
  // not let the node share the port once this socket listens, so the node's bind still fails.
  blocker.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
  blocker.bind({boost::asio::ip::address_v4::loopback(), port_}, ec);
  ASSERT_FALSE(ec) << ec.message();
  blocker.listen(1, ec);
  ASSERT_FALSE(ec) << ec.message();

  startBackend();
  auto node = startNode();
  waitUntilRunning(*node, 1);
  // The bind happens on a task of its own, so its error can come after the status lines; it goes
  // to standard error.
  ASSERT_TRUE(node->WaitForOutput("HTTP server error: ", 30s, Process::Stream::kStderr));
  auto r = stop(*node, SIGTERM);
  blocker.close();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The same text as a normal run, the listening line included: the failed bind changes neither
  // standard output nor the exit status.
  EXPECT_EQ(r.out, expectedStdout());
}

TEST_F(Node, ASecondSignalDuringTheStopIsAbsorbed) {
  // Heartbeat replies held back 3 s: the stop waits for the one in flight, so the second
  // signal arrives while it runs.
  startBackend({"-heartbeat-delay-ms", "3000"});
  auto node = startNode();
  // waitUntilRunning would not do here: it returns after a heartbeat has been answered, when that
  // heartbeat no longer holds the stop open.
  ASSERT_TRUE(node->WaitForOutput("Press Ctrl+C to stop", 60s)) << node->Stderr();
  ASSERT_TRUE(node->Signal(SIGINT));
  // The first signal must have been handled before the second is sent. Standard signals do not
  // queue, so two sent close together could arrive as one.
  ASSERT_TRUE(node->WaitForOutput("Shutting down gracefully...", 30s));
  EXPECT_TRUE(node->Signal(SIGINT));  // still running: the heartbeat has not been answered
  auto r = node->Wait(60s);
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, expectedStdout());
}

// The line of the entry point that runs the services.
int entryPointServicesLine() {
  std::string source =
      ReadTextFile(std::string(ZEVE_SOURCE_DIR) + "/src/main.cpp").value_or(std::string());
  // Takes the first place the text occurs, so nothing above the call in that source may mention
  // it, not even a comment. With two newlines before it the result is 3; 0 means not found, as
  // real lines begin at 1.
  size_t at = source.find("RunServices(");
  if (at == std::string::npos) return 0;
  return 1 + static_cast<int>(std::count(source.begin(), source.begin() + at, '\n'));
}

// The error log's entry of the refused registration records where the services were started:
// the entry point's call, in function "main".
void expectRegistrationFailureNamesTheEntryPoint(const TempDir& dir) {
  std::string entry;
  for (const auto& file : std::filesystem::directory_iterator(dir.Join("logs"))) {
    std::string text = ReadTextFile(file.path().string()).value_or(std::string());
    size_t at = text.find("JSON: {");
    for (; at != std::string::npos; at = text.find("JSON: {", at + 1)) {
      // "JSON: " is six characters, so the cut starts at the brace and runs up to the newline.
      // With the match at 10 and the newline at 50 it takes 34 characters from position 16. On a
      // last line without a newline the length is huge and substr stops at the end of the text.
      std::string line = text.substr(at + 6, text.find('\n', at) - at - 6);
      if (line.find("Instance registration failed") != std::string::npos) entry = line;
    }
  }
  ASSERT_FALSE(entry.empty()) << "no registration entry in the error log";
  const auto json = boost::json::parse(entry).as_object();
  EXPECT_EQ(json.at("level"), "ERROR");
  EXPECT_EQ(json.at("component"), "Manager");
  EXPECT_EQ(json.at("function"), "main");
  EXPECT_EQ(json.at("file"), "main.cpp");
  ASSERT_NE(entryPointServicesLine(), 0);
  EXPECT_EQ(json.at("line"), entryPointServicesLine());
}

TEST_F(Node, AStartThatCannotCompleteEndsWithStatusOne) {
  startBackend();
  // Replaces the config from SetUp. The backend answers the unknown code with 403, after the node
  // has printed its banner.
  writeConfig("not-the-backends-code");
  auto r = startNode()->Wait(60s);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_NE(r.err.find("Failed to start manager: failed to register instance: registration failed: "
                       "status 403\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(PathExists(dir_.Join("data/instance.json")));
  expectRegistrationFailureNamesTheEntryPoint(dir_);

  // A regular file where the database path needs a directory, so the store cannot be created. This
  // fails during initialization, before the banner, hence the empty output below.
  WriteTextFile(dir_.Join("blocker"), "a file, not a directory");
  writeConfig(kCode, "./blocker/zeve.db");
  r = startNode()->Wait(60s);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Failed to initialize manager: failed to initialize database: "),
            std::string::npos)
      << r.err;
}

}  // namespace

#ifdef __linux__
namespace {

// The descriptor limit lowered to 256 under the running node, then 400 idle connections held: the
// node sheds and refuses connections before its store or its backend client runs out, so the
// bridge's log calls are all stored and nothing in the node meets "Too many open files".
TEST_F(Node, ALoweredDescriptorLimitShedsConnectionsBeforeTheStoreRunsOut) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 1024) GTEST_SKIP() << "hard limit too low";
  // A process may raise its soft limit up to the hard one without privileges. The backend and the
  // node started below inherit the raised limit; later just the node's is lowered.
  own.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);  // room for this test's 400 sockets

  WriteTextFile(dir_.Join("keys.txt"), "fd-key *\n");
  startBackend({"-keys-file", dir_.Join("keys.txt")});
  auto node = startNode({{"ZEVE_BRIDGE_RATE_LIMIT", "0"}});  // 50 calls at once: all for the store
  waitUntilRunning(*node, 1);
  // Proves that the listener is bound before the limit drops. The plain connects below are not
  // retried, so a refused one would end the test.
  ASSERT_TRUE(getFromNode("/health"));

  // Soft and hard limit together, so that an unprivileged node cannot raise its soft limit again.
  // Descriptors already open stay open; the limit applies to new ones.
  const rlimit lowered{256, 256};
  ASSERT_EQ(::prlimit(node->pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);

  std::vector<int> idle;
  for (int i = 0; i < 400; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel can complete this handshake from the listen queue before the node accepts, so
    // success here does not mean that the node has taken the connection in.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(1500ms);  // lets the node take in, shed or refuse all of them

  zeve::net::HttpClient client;
  std::map<int, int> statuses;
  for (int i = 0; i < 50; ++i) {
    auto r = client.Do(zeve::net::ClientRequest(
        "POST", "http://127.0.0.1:" + std::to_string(port_) + "/v1/bridge/logs",
        {{"Content-Type", "application/json"}, {"X-API-Key", "fd-key"}},
        R"({"serverId":"fd-test","category":"chat","message":"entry )" + std::to_string(i) +
            R"("})"));
    // Counts replies by status, with 0 for a call that got none. One lost call would read {0: 1,
    // 200: 49}, so a failure shows what went wrong and how often.
    ++statuses[r ? r->status : 0];
  }
  // Held until all the log calls are done, so that they ran under pressure; the checks that follow
  // no longer need it.
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(statuses, (std::map<int, int>{{200, 50}}));

  std::this_thread::sleep_for(500ms);  // the log writer commits at least every 200 ms
  auto stats = getFromNode("/v1/stats?server_id=fd-test",
                           {{"X-Zeve-Token", std::string(state()["api_token"].as_string())}});
  ASSERT_TRUE(stats);
  // The 200 replies show that the calls were accepted, this count that the entries reached the
  // store.
  EXPECT_NE(stats->body.find("\"total_logs\":50"), std::string::npos) << stats->body;

  auto stopped = stop(*node, SIGTERM);
  EXPECT_EQ(stopped.exitCode, 0);
  // Looks at both standard error and the log files, since a descriptor failure inside the node
  // could be reported in either while all the calls still succeed.
  EXPECT_EQ(stopped.err.find("Too many open files"), std::string::npos) << stopped.err;
  EXPECT_EQ(readLogs().find("Too many open files"), std::string::npos);
}

}  // namespace
#endif
