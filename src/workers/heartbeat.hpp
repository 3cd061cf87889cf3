// The heartbeat worker: tells the backend every Backend.HeartbeatSec seconds that the instance is
// alive, signing each body with the instance key, and takes over the edge token the backend
// hands back (keeping the replaced one as the previous token). Failures are logged, never fatal.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "crypto/key_pair.hpp"
#include "logs/logger.hpp"
#include "net/http_client.hpp"
#include "util/stop_signal.hpp"
#include "util/time.hpp"

namespace zeve::workers {

// Whole exchange, reply body included. The exchange is not cut short by a stop.
inline constexpr std::chrono::seconds kHeartbeatTimeout{10};

struct HeartbeatOptions {
  std::chrono::milliseconds timeout = kHeartbeatTimeout;
  // Clock for uptime and the rotation period; empty: steady_clock. Tests move it forward.
  std::function<std::chrono::steady_clock::time_point()> steadyNow;
  // Wall clock for the timestamp and the state file; empty: Time::Now.
  std::function<Time()> wallNow;
  // Console log lines; empty: console::Log (standard error with the local time first).
  std::function<void(std::string_view)> consoleLog;
};

class HeartbeatWorker {
 public:
  // Takes the two rotation settings of cfg.Env now; later changes have no effect.
  HeartbeatWorker(config::Config& cfg, const crypto::KeyPair& keys, logs::Logger& logger,
                  HeartbeatOptions options = {});
  HeartbeatWorker(const HeartbeatWorker&) = delete;
  HeartbeatWorker& operator=(const HeartbeatWorker&) = delete;

  // One heartbeat at once, then one per period, until stop is set; returns without waiting for
  // the next tick. A heartbeat in flight is finished first. Ticks are not queued.
  void Run(const util::StopSignal& stop);
  // Backend.HeartbeatSec; 60 s when a record built by hand has none.
  std::chrono::nanoseconds Period() const;

  // Sends one heartbeat and handles its reply; every failure is logged here.
  void sendHeartbeat();

  // Backend.URL without trailing "/", then "/v1/zeve/heartbeat".
  std::string heartbeatURL() const;

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;

  SteadyTime steadyNow() const;
  Time wallNow() const;
  void consoleLog(std::string_view line) const;
  bool wantsRotation(SteadyTime now) const;
  void acceptReply(std::string_view body);
  // Saves the pair in use to the state file; a pair that could not be saved is tried again at
  // every later heartbeat, so a restart never falls back to a token the backend has replaced.
  void saveTokens(bool announce);
  // Its entries name site: the line that reported the rejection.
  void reportRejection(int status, const std::string& body,
                       logs::Logger::Site site = logs::Logger::Site::current());

  config::Config& config_;
  const crypto::KeyPair& crypto_;
  net::HttpClient client_;
  SteadyTime startedAt_;
  bool rotateOnStart_ = false;
  int64_t rotateEveryHours_ = 0;
  bool rotatedOnce_ = false;
  std::optional<SteadyTime> lastRotateAt_;  // unset: no periodic rotation
  bool tokensUnsaved_ = false;              // the pair in use is not in the state file yet
  logs::Logger& logger_;
  HeartbeatOptions options_;
};

std::unique_ptr<HeartbeatWorker> NewHeartbeatWorker(config::Config& cfg,
                                                    const crypto::KeyPair& keys,
                                                    logs::Logger& logger = logs::GetLogger(),
                                                    HeartbeatOptions options = {});

}  // namespace zeve::workers
