// The node updating itself, end to end with real executables: build/zeve_updatetest (the node
// built to trust the test release key) runs in a temporary directory against a fake backend on
// the build's backend address. Offered a mandatory release signed with the test key, it stops in
// order, puts the release in place of its executable and restarts into it; the restarted node
// opens the same store, keeps the identity from the state file, binds the same port and is then
// told it is up to date.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "net/http_client.hpp"
#include "net/server.hpp"
#include "support/fake_backend.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "util/build_info.hpp"
#include "util/json_writer.hpp"

namespace zeve {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = net::http;
using namespace std::chrono_literals;
using testsupport::Process;
using testsupport::ReadWholeFile;
using testsupport::TempDir;
using testsupport::WriteTextFile;

constexpr std::string_view kReleasePath = "/releases/zeve-1.1.0-linux";

std::string hex(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return hex(digest, size);
}

// Signs with the test release key, the private half of what zeve_updatetest trusts.
std::string signWithTestReleaseKey(std::string_view data) {
  const std::string pem =
      ReadWholeFile(std::string(ZEVE_SOURCE_DIR) + "/tests/fixtures/release_key/private.pem");
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char signature[64];
  size_t size = sizeof signature;
  bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(ctx, signature, &size,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok ? hex(signature, size) : std::string();
}

// Waits for the condition, bounded so that a broken node fails the test instead of hanging it.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

size_t count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

// The central backend as far as the node's start and self-update need it: registration,
// heartbeats, and an update check that offers the release once and then answers 204.
class FakeBackend {
 public:
  FakeBackend(std::string release, std::string updateInfo)
      : release_(std::move(release)), updateInfo_(std::move(updateInfo)) {}

  // Another test's backend may still hold the port for a moment: retry for a while.
  Status Start(const std::string& host, std::uint16_t port) {
    Status started;
    for (int attempt = 0; attempt < 600; ++attempt) {
      started = startOnce(host, port);
      if (started) break;
      std::this_thread::sleep_for(100ms);
    }
    return started;
  }

  ~FakeBackend() {
    if (server_) (void)server_->Shutdown(0ms);
  }

  int registrations() const { return get(registrations_); }
  int checks() const { return get(checks_); }
  int downloads() const { return get(downloads_); }

 private:
  Status startOnce(const std::string& host, std::uint16_t port) {
    net::Router router;
    (void)router.Handle(
        "/v1/zeve/register", [this](net::Request&) -> asio::awaitable<net::Response> {
          bump(registrations_);
          json::Writer w;
          w.BeginObject();
          w.Key("instance").BeginObject().Member("id", "e2e-instance").EndObject();
          w.Member("apiToken", "e2e-edge-token");
          w.EndObject();
          co_return net::MakeResponse(http::status::created, "application/json", w.Take() + "\n");
        });
    (void)router.Handle("/v1/zeve/heartbeat", [](net::Request&) -> asio::awaitable<net::Response> {
      co_return net::MakeResponse(http::status::ok, "application/json", "{\"ok\":true}\n");
    });
    (void)router.Handle(
        "/v1/zeve/updates/check", [this](net::Request&) -> asio::awaitable<net::Response> {
          if (bump(checks_) == 1) {
            co_return net::MakeResponse(http::status::ok, "application/json", updateInfo_);
          }
          co_return net::MakeResponse(http::status::no_content, "", "");
        });
    (void)router.Handle(
        std::string(kReleasePath), [this](net::Request&) -> asio::awaitable<net::Response> {
          bump(downloads_);
          co_return net::MakeResponse(http::status::ok, "application/octet-stream", release_);
        });
    net::ServerOptions options;
    options.threads = 2;
    server_ = std::make_unique<net::Server>(std::move(router), std::move(options));
    return server_->Start(host, port);
  }

  int bump(int& counter) {
    std::lock_guard lock(mu_);
    return ++counter;
  }
  int get(const int& counter) const {
    std::lock_guard lock(mu_);
    return counter;
  }

  const std::string release_;
  const std::string updateInfo_;
  std::unique_ptr<net::Server> server_;
  mutable std::mutex mu_;
  int registrations_ = 0;
  int checks_ = 0;
  int downloads_ = 0;
};

// The one child of this process other than the ones given: the restarted node, adopted by the
// test once its parent (the first node) ended.
pid_t adoptedChild() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = ReadWholeFile(entry.path().string() + "/stat");
    // "pid (comm) state ppid ...": the command may hold blanks, so read after the last ")".
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid()) {
      return static_cast<pid_t>(std::stoi(name));
    }
  }
  return -1;
}

// Ends the restarted node however the test ends.
struct ChildGuard {
  pid_t pid = -1;
  ~ChildGuard() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// The child's exit status, waited for at most `limit` (then killed: -1).
int waitForExit(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The start and stop entries of the error logs in dir, in the order written (read from each
// entry's JSON line).
std::vector<std::string> lifecycleEntries(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  std::vector<std::string> messages;
  for (const auto& f : files) {
    std::istringstream lines(ReadWholeFile(f));
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("JSON: ")) continue;
      boost::system::error_code parseError;
      auto value = boost::json::parse(line.substr(6), parseError);
      if (parseError || !value.is_object()) continue;
      const auto* message = value.get_object().if_contains("message");
      if (message == nullptr || !message->is_string()) continue;
      std::string text(message->get_string());
      if (text == "SDK started successfully" || text == "SDK stopped gracefully") {
        messages.push_back(text);
      }
    }
  }
  return messages;
}

TEST(SelfUpdate, NodeStopsInOrderAndRestartsIntoTheNewRelease) {
  // The node looks for its backend at the build's base URL; only a plain local one can be faked.
  const std::string baseUrl =
      build::BaseUrl.empty() ? "http://127.0.0.1:4000" : std::string(build::BaseUrl);
  auto url = boost::urls::parse_uri(baseUrl);
  if (!url || url->scheme() != "http" || !url->has_port() ||
      (url->host() != "127.0.0.1" && url->host() != "localhost")) {
    GTEST_SKIP() << "the build's backend " << baseUrl << " is not a local plain-HTTP address";
  }

  // The restarted node is started by the first one; once that ends, it becomes our child.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

  // The release: the same program with a marker appended (the loader ignores trailing bytes), so
  // the new executable can be told from the old one.
  const std::string original = ReadWholeFile(ZEVE_UPDATETEST_BINARY);
  ASSERT_FALSE(original.empty()) << ZEVE_UPDATETEST_BINARY;
  const std::string release = original + "\nzeve release 1.1.0 for the self-update test\n";
  const std::string signature = signWithTestReleaseKey(release);
  ASSERT_EQ(signature.size(), 128u);

  json::Writer info;
  info.BeginObject()
      .Member("version", "1.1.0")
      .Member("releaseDate", "2024-06-01T12:00:00Z")
      .Member("downloadUrl", baseUrl + std::string(kReleasePath))
      .Member("checksum", std::string_view(sha256Hex(release)))
      .Member("signature", std::string_view(signature))
      .Member("mandatory", true)
      .Member("notes", "self-update test release")
      .EndObject();
  FakeBackend backend(release, info.Take());
  ASSERT_TRUE(
      backend.Start(std::string(url->host()), static_cast<std::uint16_t>(url->port_number())));

  TempDir dir("zeve-selfupdate-");
  const std::string executable = dir.Join("zeve");
  fs::copy_file(ZEVE_UPDATETEST_BINARY, executable);
  fs::permissions(executable, fs::perms(0755));
  const std::uint16_t port = linktest::ClosedPort();
  WriteTextFile(dir.Join("config.yaml"),
                "server:\n"
                "    host: 127.0.0.1\n"
                "    port: " +
                    std::to_string(port) +
                    "\n"
                    "database:\n"
                    "    path: ./data/zeve.db\n"
                    "instance:\n"
                    "    registration_code: e2e-registration-code\n");

  Process first(executable, {.args = {"--config", "config.yaml"}, .cwd = dir.path()});
  ASSERT_TRUE(first.started()) << first.startError();
  const pid_t firstPid = first.pid();
  auto firstEnd = first.Wait(60s);
  ASSERT_FALSE(firstEnd.timedOut) << firstEnd.out << firstEnd.err;
  ASSERT_TRUE(firstEnd.exited) << "signal " << firstEnd.signal << "\n"
                               << firstEnd.out << firstEnd.err;
  EXPECT_EQ(firstEnd.exitCode, 0) << firstEnd.out << firstEnd.err;

  ChildGuard restarted{adoptedChild()};
  ASSERT_GT(restarted.pid, 0) << "no restarted node\n" << first.Stdout() << first.Stderr();
  EXPECT_NE(restarted.pid, firstPid);
  // It runs the release, from the executable's own path (the old one would show as deleted).
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(restarted.pid) + "/exe", ec).string(),
            fs::canonical(executable).string());
  EXPECT_TRUE(ReadWholeFile(executable) == release);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("zeve-sdk-update-")) << entry.path();
    EXPECT_NE(entry.path().filename(), "zeve.backup");
  }

  // The restarted node asks again and is up to date: it got through its whole start, with the
  // store and the port the first node released.
  ASSERT_TRUE(eventually([&] { return count(first.Stdout(), "[AutoUpdate] Up to date") == 1; }))
      << first.Stdout() << first.Stderr();
  const std::string out = first.Stdout();
  const std::string err = first.Stderr();
  EXPECT_EQ(count(out, "[AutoUpdate] Mandatory update, installing..."), 1u) << out;
  EXPECT_EQ(count(out, "[AutoUpdate] Update failed"), 0u) << out;
  EXPECT_EQ(count(out, "✓ SDK started successfully"), 2u) << out << err;
  EXPECT_EQ(count(err, "HTTP server error"), 0u) << err;
  EXPECT_EQ(count(err, "Failed to"), 0u) << err;
  EXPECT_EQ(backend.registrations(), 1);  // the identity came back from the state file
  EXPECT_EQ(backend.downloads(), 1);
  EXPECT_EQ(backend.checks(), 2);

  // It serves on the port the first node had, under the identity it kept.
  std::string health;
  EXPECT_TRUE(eventually([&] {
    auto reply = net::HttpClient().Do(
        net::ClientRequest("GET", "http://127.0.0.1:" + std::to_string(port) + "/health"));
    if (reply && reply->status == 200) health = reply->body;
    return !health.empty();
  })) << first.Stderr();
  EXPECT_NE(health.find("\"instanceId\":\"e2e-instance\""), std::string::npos) << health;

  // The first node stopped in order before the second started.
  EXPECT_EQ(lifecycleEntries(dir.Join("logs")),
            (std::vector<std::string>{"SDK started successfully", "SDK stopped gracefully",
                                      "SDK started successfully"}));

  // And the restarted node stops like any other.
  ASSERT_EQ(::kill(restarted.pid, SIGINT), 0);
  EXPECT_EQ(waitForExit(std::exchange(restarted.pid, -1), 60s), 0)
      << first.Stdout() << first.Stderr();
  EXPECT_EQ(count(first.Stdout(), "✓ SDK stopped successfully"), 1u) << first.Stdout();
}

}  // namespace
}  // namespace zeve
