// Installing a mandatory release against a fake backend, with a stand-in executable (a shell
// script) in a temporary directory: download beside it, checks, replacement, restart.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <gtest/gtest.h>

#include <future>

#include "autoupdate/updater.hpp"
#include "test_support.hpp"
#include "util/json_writer.hpp"

namespace zeve::autoupdate {
namespace {

using testing::FakeTransport;
using testing::filesIn;
using testing::Lines;
using testing::ReadWholeFile;
using testing::sha256Hex;
using testing::TempDir;
using testing::TestKey;
using testing::writeFile;

constexpr char kOldProgram[] = "#!/bin/sh\necho old release\n";
constexpr char kDownloadURL[] = "http://dl.test/releases/zeve-linux-amd64";

// The new release: records how it was started into the file named by its first argument.
// Its arguments: marker file, a descriptor number that must not have been inherited, then anything.
constexpr char kNewProgram[] = R"sh(#!/bin/sh
{
  echo "release=new"
  printf 'arg=%s\n' "$@"
  echo "cwd=$(pwd -P)"
  echo "stdin=$(readlink /proc/$$/fd/0)"
  echo "inherited=$(readlink /proc/$$/fd/$2 2>/dev/null)"
} > "$1"
)sh";

class Install : public ::testing::Test {
 protected:
  Install() {
    writeFile(executable, kOldProgram, 0755);
    hooks.printLine = lines.sink();
    hooks.exitProcess = [this](int status) { exits.push_back(status); };
    hooks.stopServices = [this] {
      ++stops;
      // The node must be stopped before its successor exists: no child process yet (a child
      // that already ended would be reaped here, and counted as started too early).
      pid_t child = ::waitpid(-1, nullptr, WNOHANG);
      childBeforeStop = !(child == -1 && errno == ECHILD);
    };
    hooks.executablePath = [this]() -> Result<std::string> { return executable; };
    hooks.commandLine = [this]() -> Result<std::vector<std::string>> { return commandLine; };
  }

  // Offers a mandatory release with the given body; checksum and signature default to correct.
  void offer(const std::string& body, std::optional<std::string> checksum = std::nullopt,
             std::optional<std::string> signature = std::nullopt) {
    json::Writer w;
    w.BeginObject()
        .Member("version", "0.9.0")  // older than the running one: installed all the same
        .Member("releaseDate", "2024-05-01T10:00:00Z")
        .Member("downloadUrl", kDownloadURL)
        .Member("checksum", std::string_view(checksum.value_or(sha256Hex(body))))
        .Member("signature", std::string_view(signature.value_or(key.signHex(body))))
        .Member("mandatory", true)
        .Member("notes", "fixes")
        .EndObject();
    transport->set(updater()->checkURL(), Response{200, w.Take()});
    transport->set(kDownloadURL, Response{200, body});
  }

  std::unique_ptr<Updater> updater() {
    return NewUpdater("http://backend.test", "1.0.0", key.raw(), kCheckInterval, transport, hooks);
  }

  std::string lastLine() {
    auto printed = lines.get();
    return printed.empty() ? "" : printed.back();
  }

  TestKey key;
  TempDir installDir;  // holds the executable and nothing else
  TempDir scratch;     // marker files of the started release
  const std::string executable = installDir.Join("zeve");
  std::vector<std::string> commandLine{executable, scratch.Join("marker"), "0", "--config",
                                       "my config.yaml"};
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  UpdaterHooks hooks;
  Lines lines;
  std::vector<int> exits;
  int stops = 0;
  bool childBeforeStop = false;
};

TEST_F(Install, MandatoryReleaseReplacesTheExecutableAndStartsIt) {
  // A descriptor of ours that must not reach the new process.
  const std::string privateFile = scratch.Join("private");
  writeFile(privateFile, "secret");
  // Deliberately without O_CLOEXEC, and high enough that the shell never uses that number itself.
  int opened = ::open(privateFile.c_str(), O_RDONLY);
  ASSERT_GE(opened, 0);
  int privateFd = ::dup2(opened, 100);
  ::close(opened);
  ASSERT_EQ(privateFd, 100);
  commandLine[2] = std::to_string(privateFd);

  offer(kNewProgram);
  updater()->checkForUpdates();
  ::close(privateFd);

  EXPECT_EQ(lines.get(), (std::vector<std::string>{
                             "[AutoUpdate] Checking for updates...",
                             "[AutoUpdate] New version: 1.0.0 -> 0.9.0",
                             "[AutoUpdate] Notes: fixes",
                             "[AutoUpdate] Mandatory update, installing...",
                         }));
  EXPECT_EQ(ReadWholeFile(executable), kNewProgram);
  EXPECT_EQ(filesIn(installDir.path()),
            std::vector<std::string>{"zeve"});  // no backup, no download
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(childBeforeStop);
  EXPECT_EQ(exits, std::vector<int>{0});

  int status = 0;
  ASSERT_GT(::waitpid(-1, &status, 0), 0) << "no process was started";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string expected = "release=new\n";
  for (size_t i = 1; i < commandLine.size(); ++i) expected += "arg=" + commandLine[i] + "\n";
  expected += "cwd=" + std::filesystem::canonical(std::filesystem::current_path()).string() + "\n";
  expected += "stdin=/dev/null\ninherited=\n";
  EXPECT_EQ(ReadWholeFile(commandLine[1]), expected);
}

TEST_F(Install, RefusedReleaseLeavesTheExecutableAndDeletesTheDownload) {
  const std::string body = kNewProgram;
  TestKey otherKey;
  std::string upperChecksum = sha256Hex(body);
  for (char& ch : upperChecksum)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string name;
    std::optional<std::string> checksum;
    std::optional<std::string> signature;
    Result<Response> download;
    std::string failure;  // after "[AutoUpdate] Update failed: "
  } cases[] = {
      {"upper-case checksum", upperChecksum, std::nullopt, Response{200, body},
       "checksum verification failed: checksum mismatch: expected " + upperChecksum + ", got " +
           sha256Hex(body)},
      {"checksum of other bytes", sha256Hex("other"), std::nullopt, Response{200, body},
       "checksum verification failed: checksum mismatch: expected " + sha256Hex("other") +
           ", got " + sha256Hex(body)},
      {"signed with another key", std::nullopt, otherKey.signHex(body), Response{200, body},
       "signature verification failed: signature verification failed"},
      {"empty signature", std::nullopt, "", Response{200, body},
       "signature verification failed: signature verification failed"},
      {"signature of other bytes", std::nullopt, key.signHex("other"), Response{200, body},
       "signature verification failed: signature verification failed"},
      {"signature not hex", std::nullopt, "zz" + key.signHex(body).substr(2), Response{200, body},
       "signature verification failed: invalid byte in hex text: 'z'"},
      {"signature of odd length", std::nullopt, key.signHex(body) + "0", Response{200, body},
       "signature verification failed: odd length hex text"},
      {"download not found", std::nullopt, std::nullopt, Response{404, "not found"},
       "download failed: download failed with status: 404"},
      {"download cut off", std::nullopt, std::nullopt,
       std::unexpected(Error("operation timed out after 30000 milliseconds")),
       "download failed: operation timed out after 30000 milliseconds"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(body, c.checksum, c.signature);
    transport->set(kDownloadURL, c.download);
    updater()->checkForUpdates();

    EXPECT_EQ(lastLine(), "[AutoUpdate] Update failed: " + c.failure);
    EXPECT_EQ(ReadWholeFile(executable), kOldProgram);
    EXPECT_EQ(filesIn(installDir.path()), std::vector<std::string>{"zeve"});
  }
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(exits.empty());
}

TEST_F(Install, FailedBackupDeletionKeepsTheNewExecutableAndTheProcessRunning) {
  // A directory standing in for the executable: it can be renamed, but its backup cannot be
  // deleted like a file, which is how a system refusing the deletion looks to the updater.
  std::filesystem::remove(executable);
  std::filesystem::create_directory(executable);
  offer(kNewProgram);
  updater()->checkForUpdates();

  EXPECT_EQ(lastLine(), "[AutoUpdate] Update failed: binary replacement failed: remove " +
                            executable + ".backup: is a directory");
  EXPECT_EQ(ReadWholeFile(executable), kNewProgram);
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(exits.empty());
}

TEST_F(Install, NewExecutableThatCannotStartEndsTheStoppedNodeWithFailure) {
  // Correctly signed, but no program the system can run.
  const std::string notAProgram = "plain text, no interpreter line\n";
  offer(notAProgram);
  updater()->checkForUpdates();

  EXPECT_EQ(lastLine(), "[AutoUpdate] Update failed: start " + executable + ": exec format error");
  EXPECT_EQ(ReadWholeFile(executable), notAProgram);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(exits, std::vector<int>{1});
}

TEST_F(Install, CommandThatCannotBeFoundLeavesTheNodeRunning) {
  commandLine[0] = installDir.Join("renamed-away");
  offer(kNewProgram);
  updater()->checkForUpdates();

  EXPECT_EQ(lastLine(),
            "[AutoUpdate] Update failed: exec " + commandLine[0] + ": no such file or directory");
  EXPECT_EQ(ReadWholeFile(executable), kNewProgram);  // in place for the next start
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(exits.empty());
}

TEST_F(Install, StopFromInsideStopServicesStillCompletesTheRestart) {
  // The service manager's stop also stops the updater; here it runs on the updater's own thread.
  std::unique_ptr<Updater> running;
  std::promise<void> exited;
  hooks.stopServices = [&] {
    ++stops;
    running->Stop();
  };
  hooks.exitProcess = [&](int status) {
    exits.push_back(status);
    exited.set_value();
  };
  offer(kNewProgram);
  running = updater();
  running->Start();

  ASSERT_EQ(exited.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  running->Stop();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(exits, std::vector<int>{0});
  int status = 0;
  EXPECT_GT(::waitpid(-1, &status, 0), 0) << "no process was started";
}

TEST_F(Install, NoRestartOnceTheNodeIsStopping) {
  offer(kNewProgram);
  auto u = updater();
  u->Stop();
  u->checkForUpdates();

  EXPECT_EQ(lastLine(), "[AutoUpdate] Update failed: restart cancelled: the node is stopping");
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(exits.empty());
}

}  // namespace
}  // namespace zeve::autoupdate
