/*
 * Checks whether the listen address can be bound and whether the store's disk has room. The
 * address probe tries a real bind first and asks /health over HTTP only if the address is taken
 * while the store's lock is held. The disk probe climbs to an existing directory and compares its
 * available bytes with the header's two limits. Both report their result as a Finding.
 */
#include "selfcheck/host_probes.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "net/http_client.hpp"
#include "selfcheck/platform_probes.hpp"

namespace zeve::selfcheck {
namespace {

std::string gibText(std::uint64_t bytes) {
  char text[32];
  // Dividing as a double keeps the fraction: 1610612736 bytes give "1.5 GiB".
  std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
  return text;
}

// Success when the address binds (and is released again), else why not. Bound as the server
// binds, so that what the probe finds free the node can take.
boost::system::error_code tryBind(const std::string& host, std::int64_t port) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  asio::io_context io;
  boost::system::error_code ec;
  // The passive flag lets an empty host resolve to the wildcard address, and numeric_service keeps
  // the port from being looked up as a service name.
  auto found = tcp::resolver(io).resolve(
      host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return ec;
  if (found.empty()) return asio::error::host_not_found;
  // Only the first resolved address is tried.
  const tcp::endpoint endpoint = found.begin()->endpoint();
  tcp::acceptor acceptor(io);
  if (acceptor.open(endpoint.protocol(), ec); ec) return ec;
  // The option affects the bind only if it is set before it.
  if (ReuseAddressWhenBinding()) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  // The acceptor's destructor closes the socket on return, which frees the port again.
  return ec;
}

bool answersHealth(const std::string& host, std::int64_t port) {
  // A wildcard address is meant for binding, not for connecting, so the loopback address of the
  // same family takes its place. The brackets around ::1 keep its colons apart from the port in
  // the URL.
  std::string target = host == "0.0.0.0" || host.empty() ? "127.0.0.1"
                       : host == "::"                    ? "[::1]"
                                                         : host;
  net::ClientOptions options;
  options.timeout = std::chrono::seconds(3);
  auto r = net::HttpClient(options).Do(
      net::ClientRequest("GET", "http://" + target + ":" + std::to_string(port) + "/health"));
  // The quotes are part of the search text, so a body that says "unhealthy" does not match.
  return r && r->status == 200 && r->body.find("\"healthy\"") != std::string::npos;
}

}  // namespace

Finding ProbeListenAddress(const std::string& host, std::int64_t port,
                           const std::optional<std::string>& storeHolder) {
  constexpr const char* kSubject = "listen address";
  std::string address = host + ":" + std::to_string(port);
  const auto error = tryBind(host, port);
  if (!error) return Finding::Ok(kSubject, address + " is free");
  const bool inUse = error == boost::asio::error::address_in_use;
  // A held lock alone does not show that the node owns this port, so /health must answer too.
  // Without a lock holder no request is sent, and the address counts as taken by another program.
  if (inUse && storeHolder && answersHealth(host, port)) {
    return Finding::Ok(kSubject, address + " is held by the running node (" + *storeHolder + ")");
  }
  if (inUse) return Finding::Failure(kSubject, address + " is in use by another program");
  return Finding::Failure(kSubject, address + " cannot be bound: " + error.message());
}

Finding ProbeDiskSpace(const std::string& path) {
  constexpr const char* kSubject = "disk space";
  std::filesystem::path at = std::filesystem::absolute(path).lexically_normal();
  std::error_code ec;
  // Before the first start the path may be missing, so this walks up to something that exists:
  // with only /var/lib present, /var/lib/zeve/store ends at /var/lib. The root is its own parent,
  // which ends the loop.
  while (!std::filesystem::exists(at, ec) && at.has_parent_path() && at != at.parent_path()) {
    at = at.parent_path();
  }
  const auto space = std::filesystem::space(at, ec);
  if (ec) return Finding::Failure(kSubject, at.string() + ": " + ec.message());
  // The available figure is what an unprivileged process may use, which can be less than all free
  // blocks.
  const std::uint64_t free = space.available;
  std::string text = gibText(free) + " free at " + at.string();
  // The smaller limit has to be tested first: 200 MiB fails, 600 MiB warns, and exactly 1 GiB
  // passes.
  if (free < kMinFreeBytes)
    return Finding::Failure(kSubject, text + "; the store needs room to write");
  if (free < kLowFreeBytes) return Finding::Warning(kSubject, text + "; little room for the store");
  return Finding::Ok(kSubject, text);
}

}  // namespace zeve::selfcheck
