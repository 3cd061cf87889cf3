// The operator's tools on the built node: a backup of a node taking log entries, restored into a
// fresh working directory where the node starts as the same instance with every entry that was
// acknowledged before the backup began; the export next to the edge API's pages; and each
// refusal, which leaves everything as it was. The development backend listens on the default
// build's fixed address (127.0.0.1:4000), so these tests hold the CTest resource lock.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "net/http_client.hpp"
#include "support/fake_backend.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = boost::json;
using zeve::testsupport::FileMode;
using zeve::testsupport::PathExists;
using zeve::testsupport::Process;
using zeve::testsupport::ProcessOptions;
using zeve::testsupport::ProcessResult;
using zeve::testsupport::ReadTextFile;
using zeve::testsupport::RunProcess;
using zeve::testsupport::TempDir;
using zeve::testsupport::WriteTextFile;

constexpr const char* kCode = "ops-registration-code";
constexpr const char* kBridgeKey = "ops-bridge-key";
constexpr const char* kProbeServer = "gmod-probe";

// A working directory of a node: its configuration with ports of its own.
struct WorkDir {
  WorkDir() {
    WriteTextFile(dir.Join("config.yaml"),
                  "server:\n    host: 127.0.0.1\n    port: " + std::to_string(edgePort) +
                      "\ninstance:\n    registration_code: " + kCode +
                      "\nmetrics:\n    listen: 127.0.0.1:" + std::to_string(metricsPort) + "\n");
  }

  // launcher, when given, is the command that runs the node: the node's path and arguments
  // follow it.
  ProcessResult Run(std::vector<std::string> args,
                    const std::vector<std::string>& launcher = {}) const {
    args.insert(args.begin(), {"-config", "config.yaml"});
    auto [program, all] = launched(launcher, std::move(args));
    return RunProcess(program, {.args = all, .cwd = dir.path()}, std::chrono::minutes(3));
  }

  std::unique_ptr<Process> Start(const std::vector<std::string>& launcher = {}) const {
    auto [program, all] = launched(launcher, {"-config", "config.yaml"});
    auto node = std::make_unique<Process>(
        program, ProcessOptions{.args = all,
                                .env = {{"ZEVE_BRIDGE_RATE_LIMIT", "0"}},  // full rate
                                .cwd = dir.path()});
    EXPECT_TRUE(node->WaitForOutput("Press Ctrl+C to stop", 60s)) << node->Stdout()
                                                                  << node->Stderr();
    // The edge listener binds on a task of its own.
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline;) {
      auto r = Get("/health");
      if (r && r->status == 200) break;
      std::this_thread::sleep_for(20ms);
    }
    return node;
  }

  zeve::Result<zeve::net::ClientResponse> Get(const std::string& pathAndQuery) const {
    std::string token;
    if (auto state = ReadTextFile(dir.Join("data/instance.json"))) {
      token = std::string(json::parse(*state).as_object().at("api_token").as_string());
    }
    return zeve::net::HttpClient().Do(zeve::net::ClientRequest(
        "GET", "http://127.0.0.1:" + std::to_string(edgePort) + pathAndQuery,
        {{"X-Zeve-Token", token}}));
  }

  bool PostLog(int n, zeve::net::HttpClient& client) const {
    // The bridge takes category and message from the entry's extra data.
    std::string body = R"({"serverId":")" + std::string(kProbeServer) +
                       R"(","extra":{"category":")" + (n % 3 == 0 ? "admin" : "chat") +
                       R"(","message":"probe-)" + std::to_string(n) + R"(","n":)" +
                       std::to_string(n) + "}}";
    auto r = client.Do(zeve::net::ClientRequest(
        "POST", "http://127.0.0.1:" + std::to_string(edgePort) + "/v1/bridge/logs",
        {{"Content-Type", "application/json"}, {"X-API-Key", kBridgeKey}}, body));
    return r && r->status == 200;
  }

  // Every item of the edge API's log pages for the server, newest first.
  std::vector<json::object> EdgeLogs(const std::string& server, const std::string& filter = "") {
    std::vector<json::object> items;
    for (int page = 1;; ++page) {
      auto r = Get("/v1/logs?server_id=" + server + "&take=200&page=" + std::to_string(page) +
                   filter);
      EXPECT_TRUE(r && r->status == 200);
      if (!r || r->status != 200) return items;
      auto reply = json::parse(r->body).as_object();
      for (auto& item : reply.at("items").as_array()) items.push_back(item.as_object());
      if (!reply.at("hasMore").as_bool()) return items;
    }
  }

  int64_t EdgeLogCount(const std::string& server) {
    auto r = Get("/v1/stats?server_id=" + server);
    EXPECT_TRUE(r && r->status == 200);
    return r ? json::parse(r->body).as_object().at("total_logs").as_int64() : -1;
  }

  static std::pair<std::string, std::vector<std::string>> launched(
      const std::vector<std::string>& launcher, std::vector<std::string> args) {
    if (launcher.empty()) return {ZEVE_BINARY, std::move(args)};
    std::vector<std::string> all(launcher.begin() + 1, launcher.end());
    all.push_back(ZEVE_BINARY);
    all.insert(all.end(), args.begin(), args.end());
    return {launcher.front(), std::move(all)};
  }

  TempDir dir;
  std::uint16_t edgePort = zeve::linktest::ClosedPort();
  std::uint16_t metricsPort = zeve::linktest::ClosedPort();
};

class OperatorTools : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTextFile(keys_.Join("keys.txt"), std::string(kBridgeKey) + " *\n");
    for (int attempt = 0; attempt < 60 && !backend_; ++attempt) {
      backend_ = std::make_unique<Process>(
          std::string(ZEVE_BUILD_DIR) + "/devbackend",
          ProcessOptions{.args = {"-registration-code", kCode, "-keys-file", keys_.Join("keys.txt")}});
      if (!backend_->WaitForOutput("devbackend listening on 127.0.0.1:4000", 10s)) {
        backend_.reset();
        std::this_thread::sleep_for(1s);
      }
    }
    ASSERT_TRUE(backend_) << "the development backend could not listen on 127.0.0.1:4000";
  }

  static ProcessResult stop(Process& node) {
    EXPECT_TRUE(node.Signal(SIGTERM));
    return node.Wait(60s);
  }

  static std::vector<json::object> lines(const std::string& out) {
    std::vector<json::object> parsed;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) parsed.push_back(json::parse(line).as_object());
    return parsed;
  }

  TempDir keys_;
  std::unique_ptr<Process> backend_;
};

TEST_F(OperatorTools, ABackupUnderLoadRestoresAsTheSameInstanceWithEveryAcknowledgedEntry) {
  WorkDir origin;
  auto node = origin.Start();

  // Load from bridge-sim, and numbered probes sent one after another: every probe below the
  // count read just before the backup was acknowledged before it began.
  auto sim = std::make_unique<Process>(
      std::string(ZEVE_BUILD_DIR) + "/bridge-sim",
      ProcessOptions{.args = {"-url", "http://127.0.0.1:" + std::to_string(origin.edgePort),
                              "-api-key", kBridgeKey, "-servers", "3", "-server-prefix",
                              "gmod-load-", "-duration", "0", "-log-rate", "200", "-delta-rate",
                              "2", "-heartbeat-every", "0"}});
  std::atomic<int> acked{0};
  std::atomic<bool> sending{true};
  std::thread prober([&] {
    zeve::net::HttpClient client;
    for (int n = 0; sending.load(); ++n) {
      if (!origin.PostLog(n, client)) break;
      acked.store(n + 1);
    }
  });
  struct Joined {
    std::atomic<bool>& sending;
    std::thread& thread;
    ~Joined() {
      sending.store(false);
      if (thread.joinable()) thread.join();
    }
  } joined{sending, prober};
  for (auto deadline = std::chrono::steady_clock::now() + 120s;
       acked.load() < 200 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  const int ackedBeforeBackup = acked.load();
  ASSERT_GE(ackedBeforeBackup, 200);

  TempDir backups;
  const std::string backup = backups.Join("first");
  ProcessResult made = origin.Run({"-backup", backup});
  EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
  EXPECT_NE(made.out.find("✓ Backup written to " + backup), std::string::npos) << made.out;

  // A second backup into the same folder is refused and changes nothing there.
  auto manifestBefore = ReadTextFile(backup + "/manifest.json");
  ASSERT_TRUE(manifestBefore);
  ProcessResult again = origin.Run({"-backup", backup});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("is not an empty directory"), std::string::npos) << again.err;
  EXPECT_EQ(ReadTextFile(backup + "/manifest.json"), manifestBefore);

  // Restoring over the running node is refused.
  ProcessResult overRunning = origin.Run({"-restore", backup});
  EXPECT_EQ(overRunning.exitCode, 1);
  EXPECT_NE(overRunning.err.find("a node is running on"), std::string::npos) << overRunning.err;

  sending.store(false);
  prober.join();
  EXPECT_GT(acked.load(), ackedBeforeBackup) << "entries kept coming during the backup";
  sim->Signal(SIGINT);
  sim->Wait(30s);
  ProcessResult stopped = stop(*node);
  ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_FALSE(PathExists(origin.dir.Join("data/control.json")));

  auto manifest = json::parse(*manifestBefore).as_object();
  EXPECT_EQ(manifest.at("version").as_string(), "1.0.0");
  EXPECT_EQ(FileMode(backup + "/keys/private.pem"), 0600);
  EXPECT_EQ(FileMode(backup + "/keys"), 0700);
  EXPECT_EQ(ReadTextFile(backup + "/keys/private.pem"),
            ReadTextFile(origin.dir.Join("keys/private.pem")));

  WorkDir restored;
  ProcessResult put = restored.Run({"-restore", backup});
  ASSERT_EQ(put.exitCode, 0) << put.out << put.err;
  EXPECT_NE(put.out.find("✓ Restored instance " + std::string(manifest.at("instanceId").as_string())),
            std::string::npos)
      << put.out;
  EXPECT_EQ(FileMode(restored.dir.Join("keys/private.pem")), 0600);
  EXPECT_EQ(FileMode(restored.dir.Join("data/instance.json")), 0600);

  auto copy = restored.Start();
  // The origin registered once; the restored node registers no more.
  const std::string calls = backend_->Stderr();
  EXPECT_NE(calls.find("/v1/zeve/register"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("/v1/zeve/register"), calls.rfind("/v1/zeve/register")) << calls;
  auto status = zeve::net::HttpClient().Do(zeve::net::ClientRequest(
      "GET", "http://127.0.0.1:" + std::to_string(restored.metricsPort) + "/status.json"));
  ASSERT_TRUE(status && status->status == 200);
  EXPECT_EQ(json::parse(status->body).at("node").at("instanceId"), manifest.at("instanceId"));

  // The manifest's counts are what the restored node serves.
  bool sawProbe = false;
  for (const auto& server : manifest.at("servers").as_array()) {
    const std::string id(server.at("id").as_string());
    EXPECT_EQ(restored.EdgeLogCount(id), server.at("logs").as_int64()) << id;
    sawProbe = sawProbe || id == kProbeServer;
  }
  EXPECT_TRUE(sawProbe);
  std::set<std::string> messages;
  for (const auto& item : restored.EdgeLogs(kProbeServer)) {
    messages.insert(std::string(item.at("message").as_string()));
  }
  for (int n = 0; n < ackedBeforeBackup; ++n) {
    EXPECT_TRUE(messages.contains("probe-" + std::to_string(n))) << n;
  }

  // The export from the running node: oldest first, the edge API's pages read backwards, each
  // line the page's object with the server id and the extra data added.
  struct Case {
    std::vector<std::string> args;
    std::string edgeFilter;
  };
  for (const Case& c : {Case{{}, ""}, Case{{"-category", "admin"}, "&category=admin"},
                        Case{{"-q", "PROBE-1"}, "&q=PROBE-1"}}) {
    std::vector<std::string> args = {"-export-logs", "-server", kProbeServer};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult exported = restored.Run(args);
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    auto exportedLines = lines(exported.out);
    auto pages = restored.EdgeLogs(kProbeServer, c.edgeFilter);
    ASSERT_EQ(exportedLines.size(), pages.size()) << c.edgeFilter;
    ASSERT_FALSE(pages.empty());
    for (size_t i = 0; i < pages.size(); ++i) {
      json::object line = exportedLines[pages.size() - 1 - i];
      EXPECT_EQ(line.at("serverId"), kProbeServer);
      EXPECT_TRUE(line.at("extraData").is_string());
      line.erase("serverId");
      line.erase("extraData");
      EXPECT_EQ(line, pages[i]) << i;
    }
  }
  stop(*copy);
}

TEST_F(OperatorTools, RefusalsLeaveEverythingAsItWas) {
  WorkDir origin;
  {
    auto node = origin.Start();
    zeve::net::HttpClient client;
    for (int n = 0; n < 20; ++n) ASSERT_TRUE(origin.PostLog(n, client));
    stop(*node);
  }

  // A stopped store is copied where it lies.
  TempDir backups;
  const std::string backup = backups.Join("stopped");
  ProcessResult made = origin.Run({"-backup", backup});
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;

  // A copy of the backup with one change, and what a restore from it says.
  struct Case {
    const char* name;
    std::function<void(const std::string& copy)> change;
    std::string message;
  };
  auto firstTable = [](const std::string& copy) {
    for (const auto& entry : fs::directory_iterator(copy + "/store")) {
      if (entry.path().extension() == ".sst") return entry.path().string();
    }
    return std::string();
  };
  const std::vector<Case> cases = {
      {"no manifest", [](const std::string& c) { fs::remove(c + "/manifest.json"); },
       "not a backup, or one that did not finish"},
      {"an edited table",
       [&](const std::string& c) {
         std::string table = firstTable(c);
         ASSERT_FALSE(table.empty());
         std::string bytes = *ReadTextFile(table);
         bytes[bytes.size() / 2] ^= 1;
         WriteTextFile(table, bytes);
       },
       "does not match the manifest's checksum"},
      {"a truncated key", [](const std::string& c) { WriteTextFile(c + "/keys/private.pem", "x"); },
       "keys/private.pem does not match"},
      {"an extra file", [](const std::string& c) { WriteTextFile(c + "/store/extra", "x"); },
       "store/extra is not in the manifest"},
  };
  for (const Case& c : cases) {
    const std::string copy = backups.Join(std::string("copy-") + c.name);
    fs::copy(backup, copy, fs::copy_options::recursive);
    c.change(copy);
    WorkDir fresh;
    ProcessResult r = fresh.Run({"-restore", copy});
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(PathExists(fresh.dir.Join("data/zeve.db"))) << c.name;
    EXPECT_FALSE(PathExists(fresh.dir.Join("keys"))) << c.name;
  }

  // Into a working directory that has a store already.
  ProcessResult overStore = origin.Run({"-restore", backup});
  EXPECT_EQ(overStore.exitCode, 1);
  EXPECT_NE(overStore.err.find("a store already exists at"), std::string::npos) << overStore.err;

  // A backup folder that cannot be made.
  ProcessResult unwritable = origin.Run({"-backup", "/proc/zeve-backup"});
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_NE(unwritable.err.find("cannot create the backup directory"), std::string::npos)
      << unwritable.err;

  // Exports that cannot run.
  struct ExportCase {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  for (const ExportCase& c : {
           ExportCase{{"-export-logs"}, 2, "-export-logs needs -server ID"},
           ExportCase{{"-export-logs", "-server", kProbeServer, "-since", "yesterday"}, 2,
                      "-since \"yesterday\" is not a time"},
           ExportCase{{"-export-logs", "-server", kProbeServer, "-until", "2024-13-01"}, 2,
                      "is not a time"},
           ExportCase{{"-export-logs", "-server", "gmod-nobody"}, 1,
                      "the store holds no logs of server \"gmod-nobody\""},
       }) {
    ProcessResult r = origin.Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.message << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }

  // A time window narrows the export: everything is from today, nothing from before 2001.
  ProcessResult all = origin.Run({"-export-logs", "-server", kProbeServer, "-since", "2001-01-01"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(lines(all.out).size(), 20u);
  ProcessResult none = origin.Run({"-export-logs", "-server", kProbeServer, "-until", "2001-01-01"});
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_TRUE(none.out.empty());

  // The restored copy of the stopped store starts as the same instance.
  WorkDir restored;
  ProcessResult put = restored.Run({"-restore", backup});
  ASSERT_EQ(put.exitCode, 0) << put.err;
  EXPECT_EQ(ReadTextFile(restored.dir.Join("data/instance.json")),
            ReadTextFile(origin.dir.Join("data/instance.json")));
  auto copy = restored.Start();
  EXPECT_EQ(restored.EdgeLogCount(kProbeServer), 20);
  stop(*copy);
}

// A backup onto a file system that fills up, from a running node and from a stopped store: the
// reason on standard error, nothing left behind, and the store as it was. The full disk is a
// 64 KiB tmpfs mounted in a mount namespace of the node's own, where the tool runs too.
TEST_F(OperatorTools, ABackupOntoAFullDiskFailsAndLeavesTheStoreAsItWas) {
  if (RunProcess("unshare", {.args = {"-rm", "true"}}, 30s).exitCode != 0) {
    GTEST_SKIP() << "no private mount namespaces here";
  }
  WorkDir origin;
  fs::create_directory(origin.dir.Join("small"));
  const std::string mountSmall = "mount -t tmpfs -o size=64k tmpfs small && exec \"$0\" \"$@\"";
  auto node = origin.Start({"unshare", "-rm", "sh", "-c", mountSmall});
  ASSERT_TRUE(node->Running()) << node->Stderr();

  // Records that do not compress: the store's tables outgrow the small file system.
  zeve::net::HttpClient client;
  int acked = 0;
  for (uint32_t n = 0, x = 2463534242u; n < 400; ++n) {
    std::string noise;
    for (int i = 0; i < 128; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      noise += "0123456789abcdef"[x & 15];
    }
    std::string body = R"({"serverId":")" + std::string(kProbeServer) +
                       R"(","extra":{"category":"chat","message":"fill-)" + std::to_string(n) +
                       " " + noise + noise + noise + noise + R"("}})";
    auto r = client.Do(zeve::net::ClientRequest(
        "POST", "http://127.0.0.1:" + std::to_string(origin.edgePort) + "/v1/bridge/logs",
        {{"Content-Type", "application/json"}, {"X-API-Key", kBridgeKey}}, body));
    ASSERT_TRUE(r && r->status == 200) << n;
    ++acked;
  }

  // Run in the node's namespaces, in its working directory there.
  const std::vector<std::string> inNode = {
      "nsenter", "-t", std::to_string(node->pid()), "-U", "-m", "--preserve-credentials", "-w"};
  const std::string nodeView = "/proc/" + std::to_string(node->pid()) + "/root";
  ASSERT_TRUE(PathExists(nodeView + origin.dir.Join("small")));
  ProcessResult running = origin.Run({"-backup", "small/running"}, inNode);
  EXPECT_EQ(running.exitCode, 1) << running.out << running.err;
  EXPECT_NE(running.err.find("No space left on device"), std::string::npos) << running.err;
  EXPECT_FALSE(PathExists(nodeView + origin.dir.Join("small/running")));

  // The node goes on taking and serving entries.
  EXPECT_TRUE(origin.PostLog(0, client));
  ++acked;
  EXPECT_EQ(origin.EdgeLogCount(kProbeServer), acked);
  ASSERT_EQ(stop(*node).exitCode, 0);

  // The stopped store, copied by the tool itself onto a full disk of its own.
  ProcessResult stopped = origin.Run({"-backup", "small/stopped"}, {"unshare", "-rm", "sh", "-c",
                                                                    mountSmall});
  EXPECT_EQ(stopped.exitCode, 1) << stopped.out << stopped.err;
  EXPECT_NE(stopped.err.find("No space left on device"), std::string::npos) << stopped.err;

  // The store is whole: a node started on it serves every entry, and a backup where there is
  // room succeeds.
  auto again = origin.Start();
  EXPECT_EQ(origin.EdgeLogCount(kProbeServer), acked);
  TempDir roomy;
  ProcessResult made = origin.Run({"-backup", roomy.Join("b")});
  EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
  stop(*again);
}

}  // namespace
