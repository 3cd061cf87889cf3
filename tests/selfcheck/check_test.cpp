// `zeve -check` against real directories, a real development backend on the default build's
// fixed address and a real running node: what it reports, its exit status, and that it changes
// nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using zeve::testsupport::Process;
using zeve::testsupport::ProcessOptions;
using zeve::testsupport::ProcessResult;
using zeve::testsupport::RunProcess;
using zeve::testsupport::TempDir;
using zeve::testsupport::WriteTextFile;

// The backend gets this code as a command-line argument and the node reads it from config.yaml, so
// one constant keeps both sides in agreement.
constexpr const char* kCode = "check-registration-code";

// A loopback port bound and listened on by this process until released or dropped (without
// SO_REUSEADDR, so that nobody else binds it meanwhile on any platform).
struct HeldPort {
  // Closes the listening socket but leaves port as it was, so a test can still write the number
  // into a config afterwards.
  void Release() { acceptor.close(); }
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor needs io already built, so io has to
  // stay declared above it.
  boost::asio::ip::tcp::acceptor acceptor{
      io, {boost::asio::ip::address_v4::loopback(), 0}, /*reuse_addr=*/false};
  // Asks the open acceptor which number the system picked; this works only while it is declared
  // after acceptor, as members are initialised in declaration order.
  uint16_t port = acceptor.local_endpoint().port();
};

// Collects the relative path of each entry below dir, at any depth. Two equal sets mean that no
// file or directory was added, removed or renamed; contents are not compared.
std::set<std::string> treeOf(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    out.insert(std::filesystem::relative(e.path(), dir).string());
  }
  return out;
}

// Each test runs in a temporary directory of its own, with a config.yaml on a port that was free a
// moment before. Tests then change the files, start a backend or a node as needed, and read the
// report through check(), line() and mark().
class SelfCheck : public ::testing::Test {
 protected:
  void SetUp() override { writeConfig(port_); }

  // Replaces the whole file, so a later call also undoes whatever an earlier case put there.
  void writeConfig(uint16_t port) {
    WriteTextFile(dir_.Join("config.yaml"),
                  "server:\n    host: 127.0.0.1\n    port: " + std::to_string(port) +
                      "\ninstance:\n    registration_code: " + kCode + "\n");
  }

  // Tries up to 60 times, with a second between attempts, because the address is fixed and
  // something else on the machine may hold it for a while. Each attempt is a new process that gets
  // ten seconds to print its listening line.
  void startBackend() {
    for (int attempt = 0; attempt < 60; ++attempt) {
      backend_ = std::make_unique<Process>(std::string(ZEVE_BUILD_DIR) + "/devbackend",
                                           ProcessOptions{.args = {"-registration-code", kCode}});
      if (backend_->WaitForOutput("devbackend listening on 127.0.0.1:4000", 10s)) return;
      // The failed process has to go before the next attempt starts, or two backends would compete
      // for the same port.
      backend_.reset();
      std::this_thread::sleep_for(1s);
    }
    FAIL() << "the development backend could not listen on 127.0.0.1:4000";
  }

  // Runs the check with the test directory as working directory, so relative paths such as
  // config.yaml and ./data/zeve.db resolve inside it. A process that did not start is recorded as
  // a failure, and the result is still returned for the caller's own assertions.
  ProcessResult check() {
    auto r =
        RunProcess(ZEVE_BINARY, {.args = {"-check", "-config", "config.yaml"}, .cwd = dir_.path()});
    EXPECT_TRUE(r.started) << r.startError;
    return r;
  }

  // The report's line about subject.
  static std::string line(const ProcessResult& r, const std::string& subject) {
    // A report line reads as mark, space, subject, colon, text. For "✓ key pair: ..." the mark
    // takes 3 bytes in UTF-8, so the space is at 3 and the 9 characters from 4 on are compared
    // with "key pair:". Including the colon keeps a subject from matching a longer one that begins
    // alike. The first matching line wins.
    for (size_t at = 0; at < r.out.size();) {
      size_t end = r.out.find('\n', at);
      std::string l = r.out.substr(at, end - at);
      size_t mark = l.find(' ');
      if (mark != std::string::npos &&
          l.compare(mark + 1, subject.size() + 1, subject + ":") == 0) {
        return l;
      }
      // Output without a final newline ends here. Going on would compute npos + 1, which wraps to
      // 0 and would scan the text from the start again without end.
      if (end == std::string::npos) break;
      at = end + 1;
    }
    // Returns a readable placeholder, not an empty string, so a failed comparison shows which
    // subject was absent; mark() turns it into "(no".
    return "(no line about " + subject + ")";
  }

  // The mark in front of the line about subject: "✓", "!" or "✗" ("(no" when there is none).
  static std::string mark(const ProcessResult& r, const std::string& subject) {
    std::string l = line(r, subject);
    return l.substr(0, l.find(' '));
  }

  TempDir dir_;
  HeldPort spare_;  // released before the node binds it
  // Copies the number and then frees the port, so by the time SetUp() writes the config nothing in
  // this process holds it. spare_ has to stay declared above, since this initialiser reads it.
  uint16_t port_ = [this] {
    uint16_t p = spare_.port;
    spare_.Release();
    return p;
  }();
  // Null in tests that never call startBackend(); those see the backend as unreachable.
  std::unique_ptr<Process> backend_;
};

TEST_F(SelfCheck, FreshDirectoryIsReportedAndLeftUntouched) {
  // Taken after SetUp() wrote config.yaml, so a key, store or state file that the check itself
  // created would show up as a difference at the end.
  auto before = treeOf(dir_.path());
  auto r = check();  // no backend listens
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(line(r, "configuration"), "✓ configuration: config.yaml loads");
  EXPECT_EQ(mark(r, "key pair"), "!") << r.out;
  EXPECT_EQ(mark(r, "store"), "!") << r.out;
  EXPECT_NE(line(r, "instance state").find("✓ instance state: not registered yet"),
            std::string::npos);
  EXPECT_NE(line(r, "listen address")
                .find("✓ listen address: 127.0.0.1:" + std::to_string(port_) + " is free"),
            std::string::npos);
  EXPECT_EQ(mark(r, "backend"), "✗") << r.out;
  EXPECT_EQ(mark(r, "self-update"), "!") << r.out;  // the default build has no key
  EXPECT_EQ(treeOf(dir_.path()), before);
}

// The ZEVE_* variables set for the node are listed, one line each, as the node takes them.
TEST_F(SelfCheck, ListsTheEnvironmentOverridesInForce) {
  EXPECT_EQ(line(check(), "environment"), "✓ environment: no ZEVE_* setting overrides a default");
  // The padded " 0 " has to be reported as 0, the unparsable "abc" has to leave the default in
  // place, and of the two stale limits the one in seconds has to win over the one in hours. No
  // backend runs here, so only the text is checked and not the exit status.
  auto r = RunProcess(ZEVE_BINARY, {.args = {"-check", "-config", "config.yaml"},
                                    .env = {{"ZEVE_BRIDGE_RATE_LIMIT", " 0 "},
                                            {"ZEVE_BRIDGE_RL_LOGS_RPS", "abc"},
                                            {"ZEVE_BRIDGE_MAX_STALE_SEC", "90"},
                                            {"ZEVE_BRIDGE_MAX_STALE_HOURS", "2"},
                                            {"ZEVE_ROTATE_ZEVE_TOKEN_EVERY_HOURS", "24"}},
                                    .cwd = dir_.path()});
  ASSERT_TRUE(r.started) << r.startError;
  // Searches the whole output because several lines share the subject "environment" and line()
  // would return only the first of them.
  for (const char* want : {
           "✓ environment: ZEVE_BRIDGE_MAX_STALE_SEC=90 in force",
           "! environment: ZEVE_BRIDGE_MAX_STALE_HOURS=2: ZEVE_BRIDGE_MAX_STALE_SEC wins",
           "✓ environment: ZEVE_BRIDGE_RATE_LIMIT=0 in force",
           "! environment: ZEVE_BRIDGE_RL_LOGS_RPS=abc: not a valid value; the default holds",
           "✓ environment: ZEVE_ROTATE_ZEVE_TOKEN_EVERY_HOURS=24 in force",
       }) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("no ZEVE_* setting"), std::string::npos) << r.out;
}

TEST_F(SelfCheck, RunningNodeHoldsStoreAndAddressWithoutFailing) {
  startBackend();
  Process node(ZEVE_BINARY, {.args = {"-config", "config.yaml"}, .cwd = dir_.path()});
  ASSERT_TRUE(node.WaitForOutput("Press Ctrl+C to stop", 60s)) << node.Stdout() << node.Stderr();

  // The listener binds on a task of its own, possibly after the status lines.
  ProcessResult r;
  // Checks at least once and repeats until the address is reported as held or 30 seconds have
  // passed. On a time-out the last result stays in r, and the assertions below fail with its text.
  for (auto deadline = std::chrono::steady_clock::now() + 30s;;) {
    r = check();
    if (line(r, "listen address").find("held by") != std::string::npos ||
        std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  // A store and a port that are in use do not fail the check when the holder is the running node
  // itself.
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
#ifdef _WIN32
  const std::string holder = "another process";  // Windows does not name a file's holder
#else
  const std::string holder = "process " + std::to_string(node.pid());
#endif
  EXPECT_NE(line(r, "store").find("✓ store: ./data/zeve.db is in use by a running node (" + holder),
            std::string::npos)
      << r.out;
  EXPECT_EQ(line(r, "listen address"), "✓ listen address: 127.0.0.1:" + std::to_string(port_) +
                                           " is held by the running node (" + holder + ")");
  // The node created this key pair on its first start; in a fresh directory the same line only
  // carries a warning mark.
  EXPECT_EQ(line(r, "key pair"), "✓ key pair: ./keys/private.pem loads");
  EXPECT_NE(line(r, "instance state").find("✓ instance state: registered as instance "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(line(r, "backend"), "✓ backend: http://127.0.0.1:4000 answers");

  // The node has to be gone completely before the next check, which expects the store to open and
  // the port to be free again. The backend keeps running, so the exit status stays 0.
  ASSERT_TRUE(node.Signal(SIGTERM));
  ASSERT_EQ(node.Wait(60s).exitCode, 0);
  auto stopped = check();
  EXPECT_EQ(stopped.exitCode, 0) << stopped.out;
  EXPECT_NE(line(stopped, "store").find("✓ store: ./data/zeve.db opens"), std::string::npos)
      << stopped.out;
  EXPECT_NE(line(stopped, "listen address").find(" is free"), std::string::npos) << stopped.out;
}

// A status listener beyond loopback shows the node's identity and its game servers to the
// network: the check warns, and so does the start (192.0.2.1 is no local address, so the node
// cannot bind it and nothing is exposed here).
TEST_F(SelfCheck, StatusListenerBeyondLoopbackIsWarnedAbout) {
  // Takes the port next to the node's own, for example 40001 for 40000. At 65535 it steps down
  // instead, because 65536 is no valid port.
  const std::string metricsPort = std::to_string(port_ == 65535 ? 65534 : port_ + 1);
  const struct {
    // Pasted into the YAML as it stands. The empty and the bracketed values bring their own
    // quotes, since YAML would otherwise read them as null or as the start of a list.
    std::string listen;
    std::string mark;
  } cases[] = {
      {"\"\"", "✓"},
      {"127.0.0.1:" + metricsPort, "✓"},
      {"\"[::1]:" + metricsPort + "\"", "✓"},
      {"\":" + metricsPort + "\"", "!"},
      {"0.0.0.0:" + metricsPort, "!"},
      {"192.0.2.1:" + metricsPort, "!"},
  };
  auto configWith = [&](const std::string& listen) {
    WriteTextFile(dir_.Join("config.yaml"),
                  "server:\n    host: 127.0.0.1\n    port: " + std::to_string(port_) +
                      "\ninstance:\n    registration_code: " + kCode +
                      "\nmetrics:\n    listen: " + listen + "\n");
  };
  for (const auto& c : cases) {
    configWith(c.listen);
    auto r = check();
    EXPECT_EQ(mark(r, "status page"), c.mark) << c.listen << "\n" << r.out;
    // A warning also has to say what would become visible, not just that the address is wide.
    if (c.mark == "!") {
      EXPECT_NE(line(r, "status page").find("game-server ids"), std::string::npos) << r.out;
    }
  }

  // The cases above look only at the status page line, so the backend is not needed until a real
  // node starts.
  startBackend();
  configWith("192.0.2.1:" + metricsPort);
  Process node(ZEVE_BINARY, {.args = {"-config", "config.yaml"}, .cwd = dir_.path()});
  ASSERT_TRUE(node.WaitForOutput("Press Ctrl+C to stop", 60s)) << node.Stdout() << node.Stderr();
  // The node prints the warning on stderr, yet still reaches its ready line and later exits with
  // 0, so the setting does not stop it from running.
  EXPECT_NE(node.Stderr().find("Warning: metrics.listen \"192.0.2.1:" + metricsPort +
                               "\" reaches beyond this machine"),
            std::string::npos)
      << node.Stderr();
  ASSERT_TRUE(node.Signal(SIGTERM));
  EXPECT_EQ(node.Wait(60s).exitCode, 0);
}

TEST_F(SelfCheck, EachBrokenPieceFailsTheCheck) {
  startBackend();
  // One way to break a healthy directory: breakIt runs right before the check, and subject names
  // the report line that has to turn to "✗".
  struct Case {
    std::string name;
    std::function<void()> breakIt;
    std::string subject;
  };
  // Stays open for the whole test, so its port is held by this test process and not by a node.
  HeldPort taken;
  const std::vector<Case> cases = {
      {"damaged private key",
       [this] {
         std::filesystem::create_directories(dir_.Join("keys"));
         WriteTextFile(dir_.Join("keys/private.pem"), "not a key\n");
       },
       "key pair"},
      {"address taken by another program", [&] { writeConfig(taken.port); }, "listen address"},
      {"store path is a file",
       [this] {
         std::filesystem::create_directories(dir_.Join("data"));
         WriteTextFile(dir_.Join("data/zeve.db"), "x");
       },
       "store"},
      {"unparsable state file",
       [this] {
         std::filesystem::create_directories(dir_.Join("data"));
         // A damaged state file is reported under "configuration", not under "instance state".
         WriteTextFile(dir_.Join("data/instance.json"), "{");
       },
       "configuration"},
  };
  for (const Case& c : cases) {
    // Drops what the previous case left behind and restores the port, so the cases do not depend
    // on their order.
    std::filesystem::remove_all(dir_.Join("keys"));
    std::filesystem::remove_all(dir_.Join("data"));
    writeConfig(port_);
    c.breakIt();
    auto r = check();
    EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.out;
    EXPECT_EQ(mark(r, c.subject), "✗") << c.name << "\n" << r.out;
    // The other pieces still get checked after one has failed, so the backend line stays good.
    // Only the unparsable state file leaves the report without a backend line, for which mark()
    // yields "(no".
    EXPECT_EQ(mark(r, "backend"), c.subject == "configuration" ? "(no" : "✓") << c.name << "\n"
                                                                              << r.out;
  }
}

}  // namespace
