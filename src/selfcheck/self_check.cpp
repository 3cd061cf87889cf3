/*
 * Runs the self-check and turns its findings into a printed report and an exit status. The
 * configuration is loaded first because the other checks read from it, and a failed load ends the
 * run. CheckNode then gathers findings in a fixed order from the checks here and the store, host
 * and platform probes; a failed finding does not stop the later ones. Printing starts once the
 * whole list is complete.
 */
#include "selfcheck/self_check.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "crypto/key_pair.hpp"
#include "net/http_client.hpp"
#include "selfcheck/host_probes.hpp"
#include "selfcheck/platform_probes.hpp"
#include "selfcheck/store_probe.hpp"
#include "status/exposure.hpp"
#include "util/console.hpp"
#include "util/files.hpp"

namespace zeve::selfcheck {
namespace {

bool exists(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports a path that cannot be examined as absent instead of throwing.
  return std::filesystem::exists(path, ec);
}

Finding checkKeyPair(const config::Config& cfg) {
  constexpr const char* kSubject = "key pair";
  const std::string& path = cfg.Security.PrivateKeyPath;
  // A missing private key is normal before the first start, so it only warns, and loading is tried
  // only when the file exists.
  if (!exists(path)) {
    return Finding::Warning(kSubject, path + " does not exist yet; the first start creates it");
  }
  crypto::KeyPair keys;
  if (auto s = keys.loadKeys(path, cfg.Security.PublicKeyPath); !s) {
    return Finding::Failure(kSubject, s.error().message());
  }
  return Finding::Ok(kSubject, path + " loads");
}

Finding checkState(const config::Config& cfg) {
  constexpr const char* kSubject = "instance state";
  const std::string& path = cfg.Instance.StatePath;
  // The loader treats an unreadable file like a missing one (not registered yet); here the
  // difference matters: the start would register a second time.
  if (exists(path)) {
    // Only readability is tested and the text is dropped; the id and token looked at below come
    // from the loaded configuration.
    if (auto text = files::ReadFile(path); !text) {
      return Finding::Failure(kSubject, path + " cannot be read: " + text.error().message());
    }
  }
  // Both parts are needed: an id without a token is reported as not registered yet.
  if (!cfg.Instance.Id.empty() && !cfg.Instance.ApiToken().empty()) {
    return Finding::Ok(kSubject, "registered as instance " + cfg.Instance.Id + " (" + path + ")");
  }
  return Finding::Ok(kSubject,
                     "not registered yet; the first start registers with the "
                     "registration code");
}

Finding checkBackend(const config::Config& cfg) {
  constexpr const char* kSubject = "backend";
  net::ClientOptions options;
  options.timeout = std::chrono::seconds(5);
  // Certificate checking follows the configuration, so the probe is neither stricter nor laxer
  // than that setting.
  options.verifyTls = cfg.Backend.TLSVerify;
  auto r = net::HttpClient(options).Do(net::ClientRequest("GET", cfg.Backend.URL + "/"));
  // The status is not looked at, so a 404 or 500 also counts as an answer; only a request that
  // yields no response fails.
  if (!r)
    return Finding::Failure(kSubject, cfg.Backend.URL + " does not answer: " + r.error().message());
  return Finding::Ok(kSubject, cfg.Backend.URL + " answers");
}

Finding checkUpdateKey(const config::Config& cfg) {
  constexpr const char* kSubject = "self-update";
  // The node runs without this key, so its absence is a warning and leaves the exit status at 0.
  if (cfg.Security.UpdatePublicKey.empty()) {
    return Finding::Warning(kSubject,
                            "no release-signing key is built in; the node does not "
                            "update itself");
  }
  return Finding::Ok(kSubject, "a release-signing key is built in");
}

Finding checkMetricsListener(const config::Config& cfg) {
  constexpr const char* kSubject = "status page";
  // An empty address means the listener is off, so there is no exposure to judge.
  if (cfg.Metrics.Listen.empty()) return Finding::Ok(kSubject, "metrics.listen is off");
  if (auto warning = status::ExposureWarning(cfg.Metrics)) {
    return Finding::Warning(kSubject, *warning);
  }
  return Finding::Ok(kSubject, cfg.Metrics.Listen + " answers this machine only");
}

// One line per ZEVE_* variable that is set, so the operator sees what the shell or the unit
// file changed; one that the node cannot use is a warning.
void checkEnvironment(const config::Config& cfg, std::vector<Finding>& findings) {
  // This appends to the caller's list because the number of lines varies: one for each override,
  // or a single line when there are none.
  constexpr const char* kSubject = "environment";
  if (cfg.Env.Overrides.empty()) {
    findings.push_back(Finding::Ok(kSubject, "no ZEVE_* setting overrides a default"));
    return;
  }
  for (const config::EnvOverride& o : cfg.Env.Overrides) {
    std::string setting = o.name + "=" + o.value;
    // A non-empty note marks a variable the node cannot use, and its text becomes the warning's
    // reason.
    findings.push_back(o.note.empty() ? Finding::Ok(kSubject, setting + " in force")
                                      : Finding::Warning(kSubject, setting + ": " + o.note));
  }
}

}  // namespace

std::vector<Finding> CheckNode(const config::Config& cfg) {
  std::vector<Finding> findings;
  findings.push_back(checkKeyPair(cfg));
  findings.push_back(checkState(cfg));
  findings.push_back(ProbeStore(cfg.Database.Path));
  // The lock holder is looked up here apart from ProbeStore's own lookup. The address probe needs
  // it to tell the running node from another program on the same port.
  findings.push_back(
      ProbeListenAddress(cfg.Server.Host, cfg.Server.Port, StoreLockHolder(cfg.Database.Path)));
  findings.push_back(checkMetricsListener(cfg));
  findings.push_back(checkBackend(cfg));
  findings.push_back(ProbeDescriptorLimit());
  findings.push_back(ProbeDiskSpace(cfg.Database.Path));
  findings.push_back(checkUpdateKey(cfg));
  checkEnvironment(cfg, findings);
  return findings;
}

int RunSelfCheck(const std::string& configPath, std::string_view baseUrl) {
  auto cfg = config::LoadWithBaseUrl(configPath, baseUrl);
  if (!cfg) {
    // Nothing further can be checked without a configuration, so this is the only line printed and
    // the status is 1.
    console::Out(FormatFinding(Finding::Failure("configuration", cfg.error().message())));
    return 1;
  }
  console::Out(FormatFinding(Finding::Ok("configuration", configPath + " loads")));
  std::vector<Finding> findings = CheckNode(*cfg);
  for (const Finding& f : findings) console::Out(FormatFinding(f));
  // Only failures count: a report with two warnings and no failure gives 0, while a single failure
  // gives 1.
  bool failed = std::any_of(findings.begin(), findings.end(),
                            [](const Finding& f) { return f.mark == Mark::kFailure; });
  return failed ? 1 : 0;
}

}  // namespace zeve::selfcheck
