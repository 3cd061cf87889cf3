// Self-update: asks the backend at a fixed interval for a newer release of this program, installs
// a mandatory one after checking its SHA-256 checksum and Ed25519 signature, and restarts into it;
// an optional release is only announced. Every line it prints begins with "[AutoUpdate] ".
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "autoupdate/transport.hpp"
#include "autoupdate/update_info.hpp"
#include "crypto/ed25519.hpp"
#include "util/error.hpp"
#include "util/stop_signal.hpp"

namespace zeve::autoupdate {

inline constexpr std::chrono::hours kCheckInterval{6};
// The whole-exchange limit the transport must apply to each call, download included.
inline constexpr std::chrono::seconds kRequestTimeout{30};
// Name prefix of a download in progress, beside the executable.
inline constexpr std::string_view kDownloadPrefix = "zeve-sdk-update-";

// What the updater needs from the process it runs in. Each empty member gets the default that
// serves the real node; tests replace them.
struct UpdaterHooks {
  // Stops the node in order (requests finished, accepted log entries written, store closed) so
  // the successor can open the store and bind the port. Called on the updater's thread, once the
  // new executable is in place and just before it is started. No default: nothing to stop.
  std::function<void()> stopServices;
  // Ends the process. Default: flush standard streams, then _exit (other threads keep running
  // until then, so static destructors must not run).
  std::function<void(int status)> exitProcess;
  // Path of the running executable. Default: /proc/self/exe.
  std::function<Result<std::string>()> executablePath;
  // The running process's command line, argv[0] first. Default: /proc/self/cmdline.
  std::function<Result<std::vector<std::string>>()> commandLine;
  // Writes one console line. Default: console::Out (standard output, flushed).
  std::function<void(std::string_view line)> printLine;
};

// Fills the empty members of hooks with the defaults.
UpdaterHooks withDefaultHooks(UpdaterHooks hooks);

class Updater {
 public:
  // publicKey nullopt: Start only reports the updater as disabled.
  Updater(std::string backendURL, std::string currentVer,
          std::optional<crypto::Ed25519PublicKey> publicKey, std::chrono::nanoseconds checkInterval,
          std::shared_ptr<UpdateTransport> client, UpdaterHooks hooks = {});
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;
  ~Updater();  // Stop()

  // Runs the check loop on a thread of its own: one check at once, then one per interval.
  void Start();
  // Ends the loop without waiting for the rest of the interval; a check in flight ends when the
  // transport gives up. Callable from any thread, also from inside stopServices (it then does
  // not wait for its own thread). An update that already stopped the services still completes.
  void Stop();

  // The steps, in the order one check takes them. Public so each can be exercised on its own.
  void checkForUpdates();
  // nullopt: the backend has no update (204).
  Result<std::optional<UpdateInfo>> fetchUpdateInfo();
  Status performUpdate(const UpdateInfo& info);
  Result<std::string> downloadUpdate(const UpdateInfo& info);
  Status verifyChecksum(const std::string& path, std::string_view expected);
  Status verifySignature(const std::string& path, std::string_view signature);
  Status replaceBinary(const std::string& path);
  // Stops the services, starts the new executable and ends this process with status 0. Returns
  // only on failure (or when exitProcess returns, in tests).
  Status restart();

  // The update check URL this updater asks.
  std::string checkURL() const;

 private:
  void checkLoop();
  void print(std::string_view line) const;

  const std::string backendURL_;
  const std::string currentVer_;
  const std::optional<crypto::Ed25519PublicKey> publicKey_;
  const std::chrono::nanoseconds checkInterval_;
  const std::shared_ptr<UpdateTransport> client_;
  const UpdaterHooks hooks_;

  std::stop_source stopSource_;  // cancels a fetch under way
  util::StopSignal stopWait_;     // ends the wait between checks
  std::mutex threadMutex_;  // guards loop_ against concurrent Start/Stop
  std::thread loop_;
  std::atomic<std::thread::id> loopThread_;  // set by the loop itself, read by Stop
  bool servicesStopped_ = false;             // touched only on the checking thread
};

std::unique_ptr<Updater> NewUpdater(std::string backendURL, std::string currentVer,
                                    std::optional<crypto::Ed25519PublicKey> publicKey,
                                    std::chrono::nanoseconds checkInterval,
                                    std::shared_ptr<UpdateTransport> client,
                                    UpdaterHooks hooks = {});

}  // namespace zeve::autoupdate
