/*
 * Runs a background loop that asks the backend for a release and, when it is mandatory, downloads,
 * verifies, installs and starts it. checkForUpdates drives one round: fetchUpdateInfo yields the
 * offer, performUpdate takes it through the remaining steps, and errors travel back up to be
 * printed there. Stopping has two channels: stopSource_ reaches requests in flight and bars later
 * starts, while stopWait_ cuts short the pause between rounds. servicesStopped_ tells
 * checkForUpdates whether the process can carry on after a failed update or has to exit.
 */
#include "autoupdate/updater.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "autoupdate/file_ops.hpp"
#include "autoupdate/platform.hpp"
#include "autoupdate/process_ops.hpp"
#include "autoupdate/verify.hpp"
#include "util/console.hpp"
#include "util/periodic_task.hpp"

namespace zeve::autoupdate {
namespace {

constexpr std::string_view kLinePrefix = "[AutoUpdate] ";

// Gives a directory that a file name can be joined to: "/opt/zeve/node" yields "/opt/zeve",
// "/node" yields "/", and a bare "node" yields ".".
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

UpdaterHooks withDefaultHooks(UpdaterHooks hooks) {
  if (!hooks.exitProcess) {
    hooks.exitProcess = [](int status) {
      // _exit does not flush stdio buffers, so output still held in them would be lost without
      // this.
      std::fflush(nullptr);
      ::_exit(status);
    };
  }
  if (!hooks.executablePath) hooks.executablePath = runningExecutablePath;
  if (!hooks.commandLine) hooks.commandLine = currentCommandLine;
  if (!hooks.printLine) hooks.printLine = [](std::string_view line) { console::Out(line); };
  return hooks;
}

Updater::Updater(std::string backendURL, std::string currentVer,
                 std::optional<crypto::Ed25519PublicKey> publicKey,
                 std::chrono::nanoseconds checkInterval, std::shared_ptr<UpdateTransport> client,
                 UpdaterHooks hooks)
    : backendURL_(std::move(backendURL)),
      currentVer_(std::move(currentVer)),
      publicKey_(publicKey),
      checkInterval_(checkInterval),
      client_(std::move(client)),
      hooks_(withDefaultHooks(std::move(hooks))) {}

// The loop thread uses this object's members, so it has to be joined before they are destroyed.
Updater::~Updater() { Stop(); }

std::unique_ptr<Updater> NewUpdater(std::string backendURL, std::string currentVer,
                                    std::optional<crypto::Ed25519PublicKey> publicKey,
                                    std::chrono::nanoseconds checkInterval,
                                    std::shared_ptr<UpdateTransport> client, UpdaterHooks hooks) {
  return std::make_unique<Updater>(std::move(backendURL), std::move(currentVer), publicKey,
                                   checkInterval, std::move(client), std::move(hooks));
}

void Updater::print(std::string_view line) const {
  std::string text(kLinePrefix);
  text.append(line);
  hooks_.printLine(text);
}

void Updater::Start() {
  if (!publicKey_) {
    print("Disabled (missing public key)");
    return;
  }
  std::lock_guard lock(threadMutex_);
  // A second Start finds loop_ joinable; assigning over a joinable std::thread would terminate the
  // program. A stop request cannot be withdrawn, so an updater that was stopped once cannot be
  // started again.
  if (loop_.joinable() || stopSource_.stop_requested()) return;
  loop_ = std::thread([this] { checkLoop(); });
}

// Both signals go out before the lock is taken, so the loop is already on its way out when join
// waits for it. A repeated call finds loop_ no longer joinable and returns.
void Updater::Stop() {
  stopSource_.request_stop();
  stopWait_.Stop();
  // From inside stopServices, on the loop's own thread: nothing to wait for, and the lock may be
  // held by a thread that is joining us.
  if (loopThread_.load() == std::this_thread::get_id()) return;
  std::lock_guard lock(threadMutex_);
  if (loop_.joinable()) loop_.join();
}

void Updater::checkLoop() {
  // Stored before the first check, because that check may already reach stopServices and, through
  // it, Stop on this same thread.
  loopThread_.store(std::this_thread::get_id());
  util::RunPeriodically(stopWait_, checkInterval_,
                        [this](const util::StopSignal&) { checkForUpdates(); });
}

// With version 1.2.0 on 64-bit x86 Linux the query reads platform=linux&arch=amd64&current=1.2.0.
std::string Updater::checkURL() const {
  // Inserted as they are, unescaped: the backend expects exactly these texts.
  return backendURL_ + "/v1/zeve/updates/check?platform=" + std::string(operatingSystemName()) +
         "&arch=" + std::string(architectureName()) + "&current=" + currentVer_;
}

// One full round, which reports its outcome by printing and returns nothing to the loop. Unless
// the process exits, the next interval tries again from the start.
void Updater::checkForUpdates() {
  print("Checking for updates...");
  auto fetched = fetchUpdateInfo();
  if (!fetched) {
    print("Error: " + fetched.error().message());
    return;
  }
  if (!fetched->has_value()) {
    print("Up to date");
    return;
  }
  const UpdateInfo& info = **fetched;
  // Only equality is tested; which release counts as newer is left to the backend.
  if (info.version == currentVer_) {
    print("No update available");
    return;
  }
  print("New version: " + currentVer_ + " -> " + info.version);
  print("Notes: " + info.notes);
  if (!info.mandatory) {
    print("Optional update available");
    return;
  }
  print("Mandatory update, installing...");
  if (auto installed = performUpdate(info); !installed) {
    print("Update failed: " + installed.error().message());
    if (servicesStopped_) {
      // The node no longer serves anything and cannot take its services up again. Ending with a
      // failure status lets a supervisor start the program anew (the new executable is in place).
      hooks_.exitProcess(1);
    }
  }
}

// Separates three outcomes: an error, a successful reply with no offer (an empty optional), and an
// offer. Statuses other than 200 and 204 are errors, so their bodies are never decoded.
Result<std::optional<UpdateInfo>> Updater::fetchUpdateInfo() {
  auto reply = client_->Get(checkURL(), stopSource_.get_token());
  if (!reply) return Fail(reply.error());
  if (reply->status == 204) return std::optional<UpdateInfo>();
  if (reply->status != 200) {
    return Fail("unexpected status code: " + std::to_string(reply->status));
  }
  auto info = decodeUpdateInfo(reply->body);
  if (!info) return Fail(info.error());
  return std::optional<UpdateInfo>(std::move(*info));
}

// The order matters: both checks read the downloaded file on disk, the very file that is later
// renamed into place, and the installed executable is not touched until both have passed. Each
// failure gets the name of its step in front, and a failure before restart also removes the
// download.
Status Updater::performUpdate(const UpdateInfo& info) {
  auto path = downloadUpdate(info);
  if (!path) return Fail("download failed", path.error());

  if (auto s = verifyChecksum(*path, info.checksum); !s) {
    (void)removeFile(*path);
    return Fail("checksum verification failed", s.error());
  }
  if (auto s = verifySignature(*path, info.signature); !s) {
    (void)removeFile(*path);
    return Fail("signature verification failed", s.error());
  }
  if (auto s = replaceBinary(*path); !s) {
    (void)removeFile(*path);  // gone already when it was renamed into place
    return Fail("binary replacement failed", s.error());
  }
  return restart();
}

// Holds the whole executable in memory as the reply body before writing it out. The returned path
// belongs to the caller, and performUpdate deletes the file if a later step fails.
Result<std::string> Updater::downloadUpdate(const UpdateInfo& info) {
  auto reply = client_->Get(info.downloadUrl, stopSource_.get_token());
  if (!reply) return Fail(reply.error());
  if (reply->status != 200) {
    return Fail("download failed with status: " + std::to_string(reply->status));
  }
  // Beside the executable rather than in the system's temporary directory: the final rename
  // only works within one file system.
  auto executable = hooks_.executablePath();
  if (!executable) return Fail(executable.error());
  return writeNewExecutable(directoryOf(*executable), kDownloadPrefix, reply->body);
}

Status Updater::verifyChecksum(const std::string& path, std::string_view expected) {
  return verifyFileChecksum(path, expected);
}

Status Updater::verifySignature(const std::string& path, std::string_view signature) {
  // Without a key nothing can be verified, so a direct call to performUpdate fails here as well,
  // although Start would have refused to run.
  if (!publicKey_) return Fail("signature verification failed");
  return verifyFileSignature(path, signature, *publicKey_);
}

// Swaps by two renames: the current executable moves to the backup name, then the download takes
// its path. If the second rename fails, the first is undone and the error of the second is what
// the caller sees.
Status Updater::replaceBinary(const std::string& path) {
  auto executable = hooks_.executablePath();
  if (!executable) return Fail(executable.error());
  const std::string backup = backupPathOf(*executable);

  if (auto s = renameFile(*executable, backup); !s) return s;
  if (auto s = renameFile(path, *executable); !s) {
    (void)renameFile(backup, *executable);
    return s;
  }
  return removeReplacedExecutable(backup);
}

// Everything that can fail early is done while the services still run: the stop check, reading the
// command line and finding the command. A failure up to there leaves the node serving.
Status Updater::restart() {
  if (stopSource_.stop_requested()) return Fail("restart cancelled: the node is stopping");
  auto argv = hooks_.commandLine();
  if (!argv) return Fail(argv.error());
  // Found before anything is stopped, so an unusable command leaves the node running.
  auto command = resolveCommand(argv->front());
  if (!command) return Fail(command.error());

  if (hooks_.stopServices) {
    // Set before the call, so if the spawn below fails, checkForUpdates sees that the services are
    // gone and exits with status 1.
    servicesStopped_ = true;
    hooks_.stopServices();
  }
  auto started = spawnProcess(*command, *argv);
  if (!started) return Fail(started.error());
  hooks_.exitProcess(0);
  // Reached only when a replaced exitProcess hook returns; the default one ends the process.
  return {};
}

}  // namespace zeve::autoupdate
