/*
 * Turns the configured metrics.listen value into a warning text, or into nothing when there is
 * nothing to warn about.
 */
#include "status/exposure.hpp"

#include "net/loopback.hpp"

namespace zeve::status {

std::optional<std::string> ExposureWarning(const config::MetricsConfig& metrics) {
  if (metrics.Listen.empty()) return std::nullopt;
  // A value that does not parse fails the test below, so it gets the warning instead of passing as
  // loopback.
  auto address = config::ParseListenAddress(metrics.Listen);
  if (address && net::IsLoopbackHost(address->host)) return std::nullopt;
  return "metrics.listen \"" + metrics.Listen +
         "\" reaches beyond this machine: its status page, /status.json and /metrics show the "
         "instance id, host name, backend URL, store path, game-server ids and recent error texts "
         "to anyone who can connect; listen on 127.0.0.1 or keep the port behind a firewall";
}

}  // namespace zeve::status
