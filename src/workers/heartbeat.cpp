/*
 * Reports this instance to the backend at a regular interval with a signed POST and takes new API
 * tokens from the replies. Run has sendHeartbeat called once per period; each beat sends uptime,
 * port and URL, asks for a new token when wantsRotation says so, and records the outcome in the
 * node metrics. A 200 goes to acceptReply, which swaps the token pair and has saveTokens persist
 * it; any other status goes to reportRejection. The rotation and unsaved flags last from beat to
 * beat, so a failed request or save is tried again.
 */
#include "workers/heartbeat.hpp"

#include <utility>

#include "config/instance_state.hpp"
#include "metrics/node_metrics.hpp"
#include "util/console.hpp"
#include "util/periodic_task.hpp"
#include "workers/diagnosis.hpp"
#include "workers/heartbeat_messages.hpp"

namespace zeve::workers {
namespace {

constexpr std::string_view kComponent = "Heartbeat";

}  // namespace

HeartbeatWorker::HeartbeatWorker(config::Config& cfg, const crypto::KeyPair& keys,
                                 logs::Logger& logger, HeartbeatOptions options)
    : config_(cfg),
      crypto_(keys),
      client_(net::ClientOptions{
          .timeout = options.timeout,
          .verifyTls = cfg.Backend.TLSVerify,
          .useEnvironmentProxy = false,
      }),
      logger_(logger),
      options_(std::move(options)) {
  // Read in the body because steadyNow looks in options_ for a replacement clock, which must be in
  // place by then.
  startedAt_ = steadyNow();
  rotateOnStart_ = cfg.Env.RotateTokenOnStart;
  rotateEveryHours_ = cfg.Env.RotateTokenEveryHours;
  // Counting from the start puts the first timed rotation a full interval later instead of on the
  // first beat. Without an interval the field stays unset until a rotation succeeds.
  if (rotateEveryHours_ > 0) lastRotateAt_ = startedAt_;
}

std::unique_ptr<HeartbeatWorker> NewHeartbeatWorker(config::Config& cfg,
                                                    const crypto::KeyPair& keys,
                                                    logs::Logger& logger,
                                                    HeartbeatOptions options) {
  return std::make_unique<HeartbeatWorker>(cfg, keys, logger, std::move(options));
}

HeartbeatWorker::SteadyTime HeartbeatWorker::steadyNow() const {
  return options_.steadyNow ? options_.steadyNow() : std::chrono::steady_clock::now();
}

Time HeartbeatWorker::wallNow() const {
  return options_.wallNow ? options_.wallNow() : Time::Now();
}

void HeartbeatWorker::consoleLog(std::string_view line) const {
  if (options_.consoleLog) {
    options_.consoleLog(line);
  } else {
    console::Log(line);
  }
}

// Strips trailing slashes so that a base ending in "/" or "//" still gives a single slash before
// the path.
std::string HeartbeatWorker::heartbeatURL() const {
  std::string_view base = config_.Backend.URL;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/v1/zeve/heartbeat";
}

std::chrono::nanoseconds HeartbeatWorker::Period() const {
  // The loaded configuration keeps the interval within 10..300 s; a record built by hand may not.
  return std::chrono::seconds(config_.Backend.HeartbeatSec > 0 ? config_.Backend.HeartbeatSec
                                                                : 60);
}

void HeartbeatWorker::Run(const util::StopSignal& stop) {
  util::RunPeriodically(stop, Period(), [this](const util::StopSignal&) { sendHeartbeat(); });
}

// Two independent reasons: once after the start if configured, and whenever the interval has
// passed. Hours are cut, so with a setting of 24 an age of 23 h 59 min counts as 23 and waits.
bool HeartbeatWorker::wantsRotation(SteadyTime now) const {
  if (rotateOnStart_ && !rotatedOnce_) return true;
  if (rotateEveryHours_ > 0 && lastRotateAt_) {
    // Whole hours elapsed, compared as hours: no overflow however large the setting.
    auto elapsed = std::chrono::duration_cast<std::chrono::hours>(now - *lastRotateAt_).count();
    if (elapsed >= rotateEveryHours_) return true;
  }
  return false;
}

void HeartbeatWorker::sendHeartbeat() {
  // Retries an earlier failed save before the new beat, whether or not the backend can be reached
  // this time.
  if (tokensUnsaved_) saveTokens(false);
  // One reading serves both uptime and the rotation test. It comes from the steady clock, so
  // changes to the wall clock do not disturb either.
  const SteadyTime now = steadyNow();
  const std::string instanceId = config_.Instance.Id;
  HeartbeatMetrics metrics{
      .uptimeSeconds = std::chrono::duration_cast<std::chrono::seconds>(now - startedAt_).count(),
      .zevePort = config_.Instance.ZevePort,
      .zeveUrl = config_.Instance.ZeveURL,
      .rotateZeveToken = wantsRotation(now),
  };
  // Our writer cannot fail on these values, so the payload always encodes; and the request is
  // only built inside Do, whose failures count as "no reply".
  const std::string body = EncodeHeartbeatPayload(instanceId, wallNow().unixSeconds, metrics);
  // The signature covers the exact bytes of body, so the same string has to be sent unchanged;
  // encoding it again could break the match.
  const std::string signature = crypto::HexEncode(crypto_.Sign(body));
  const std::string url = heartbeatURL();

  auto reply = client_.Do(net::ClientRequest(
      "POST", url, {{"Content-Type", "application/json"}, {"X-Signature", signature}}, body));
  auto& figures = metrics::Node();
  figures.heartbeatLastAttemptUnix.Set(Time::NowUTC().unixSeconds);
  // 0 stands for no reply at all, which sets it apart from any HTTP status.
  figures.heartbeatLastStatus.Set(reply ? reply->status : 0);
  if (!reply || reply->status != 200) {
    figures.heartbeatFailures.Add();
  } else {
    figures.heartbeatLastSuccessUnix.Set(Time::NowUTC().unixSeconds);
  }
  if (!reply) {
    logger_.LogConnectionError(kComponent, config_.Backend.URL, 0, reply.error());
    consoleLog("Failed to send heartbeat: " + reply.error().message());
    return;
  }
  if (reply->status != 200) {
    reportRejection(reply->status, reply->body);
    return;
  }
  acceptReply(reply->body);
  // Reached only after a 200. A rotation asked for in a failed beat therefore stays due and is
  // asked for again in the next one.
  if (metrics.rotateZeveToken) {
    rotatedOnce_ = true;
    // Reads the clock again, so the next interval runs from the reply and not from the moment of
    // sending.
    lastRotateAt_ = steadyNow();
  }
}

void HeartbeatWorker::acceptReply(std::string_view body) {
  std::string token = TokenFromHeartbeatReply(body);
  if (token.empty()) return;
  const auto current = config_.Instance.Tokens.Load();
  // Storing a repeated token would push the current one into the previous slot and lose the real
  // previous token. With a new token B, the pair (A, P) becomes (B, A), so A stays known as the
  // previous token.
  if (token == current->ApiToken) return;

  // One atomic swap: a request checking its token sees the old pair or the new pair, whole.
  config_.Instance.Tokens.Store(config::TokenPair{token, current->ApiToken});
  saveTokens(true);
}

// Writes whatever pair is in memory now. The new pair is already in use before this runs, so a
// failed write costs only persistence. announce is true for a fresh pair and false for a retry.
void HeartbeatWorker::saveTokens(bool announce) {
  const auto pair = config_.Instance.Tokens.Load();
  auto saved = config::SaveInstanceState(config_, config_.Instance.Id, pair->ApiToken,
                                         pair->PrevApiToken, wallNow());
  if (saved) {
    consoleLog(announce ? "Zeve token updated via heartbeat" : "Rotated edge token saved");
  } else if (announce || !tokensUnsaved_) {
    // Said once per new pair, not at every retry.
    consoleLog("Failed to persist rotated edge token: " + saved.error().message());
  }
  // Updated after the messages, because the test above needs the result of the previous attempt:
  // during a retry it is still true, which keeps a repeated failure quiet.
  tokensUnsaved_ = !saved;
}

void HeartbeatWorker::reportRejection(int status, const std::string& body,
                                      logs::Logger::Site site) {
  const std::string url = heartbeatURL();
  // Leaves two log entries: this one records the HTTP exchange, the next adds the diagnosis and
  // the instance's details for the operator. The console gets just the status.
  logger_.LogHTTPError(kComponent, "POST", url, status, std::string_view(), body);
  Diagnosis diagnosis = DiagnoseHeartbeatStatus(status);
  logger_.Error(kComponent, "Heartbeat request rejected by backend", std::string_view(),
                logs::Details{
                    {"statusCode", status},
                    {"backendUrl", boost::json::string(config_.Backend.URL)},
                    {"instanceId", boost::json::string(config_.Instance.Id)},
                    {"responseBody", boost::json::string(body)},
                    {"possibleCause", boost::json::string(diagnosis.possibleCause)},
                    {"suggestion", boost::json::string(diagnosis.suggestion)},
                },
                site);
  consoleLog("Heartbeat failed with status: " + std::to_string(status));
}

}  // namespace zeve::workers
