#include "selfcheck/host_probes.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "net/http_client.hpp"

namespace zeve::selfcheck {
namespace {

std::string gibText(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
  return text;
}

// 0 when the address binds (and is released again), else the errno of the failure.
int tryBind(const std::string& host, std::int64_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0) {
    return EADDRNOTAVAIL;
  }
  int result = EADDRNOTAVAIL;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      result = errno;
      continue;
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // as the server binds
    result = ::bind(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    ::close(fd);
    break;
  }
  ::freeaddrinfo(found);
  return result;
}

bool answersHealth(const std::string& host, std::int64_t port) {
  std::string target = host == "0.0.0.0" || host.empty() ? "127.0.0.1"
                       : host == "::"                    ? "[::1]"
                                                         : host;
  net::ClientOptions options;
  options.timeout = std::chrono::seconds(3);
  auto r = net::HttpClient(options).Do(
      net::ClientRequest("GET", "http://" + target + ":" + std::to_string(port) + "/health"));
  return r && r->status == 200 && r->body.find("\"healthy\"") != std::string::npos;
}

}  // namespace

Finding ProbeListenAddress(const std::string& host, std::int64_t port,
                           std::optional<pid_t> storeHolder) {
  constexpr const char* kSubject = "listen address";
  std::string address = host + ":" + std::to_string(port);
  int error = tryBind(host, port);
  if (error == 0) return Finding::Ok(kSubject, address + " is free");
  if (error == EADDRINUSE && storeHolder && answersHealth(host, port)) {
    return Finding::Ok(kSubject, address + " is held by the running node (process " +
                                     std::to_string(*storeHolder) + ")");
  }
  if (error == EADDRINUSE) {
    return Finding::Failure(kSubject, address + " is in use by another program");
  }
  return Finding::Failure(kSubject, address + " cannot be bound: " + std::strerror(error));
}

Finding ProbeDescriptorLimit() {
  constexpr const char* kSubject = "descriptor limit";
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return Finding::Failure(kSubject, std::string("cannot be read: ") + std::strerror(errno));
  }
  std::string hard = limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kMinDescriptors) {
    return Finding::Failure(kSubject, hard + " open files at most; the node needs at least " +
                                          std::to_string(kMinDescriptors) +
                                          " (raise the hard limit: ulimit -Hn, LimitNOFILE=)");
  }
  return Finding::Ok(kSubject, hard + " open files (the node raises its soft limit " +
                                   std::to_string(limit.rlim_cur) + " to this at start)");
}

Finding ProbeDiskSpace(const std::string& path) {
  constexpr const char* kSubject = "disk space";
  std::filesystem::path at = std::filesystem::absolute(path).lexically_normal();
  std::error_code ec;
  while (!std::filesystem::exists(at, ec) && at.has_parent_path() && at != at.parent_path()) {
    at = at.parent_path();
  }
  struct statvfs fs {};
  if (::statvfs(at.c_str(), &fs) != 0) {
    return Finding::Failure(kSubject, at.string() + ": " + std::strerror(errno));
  }
  std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  std::string text = gibText(free) + " free at " + at.string();
  if (free < kMinFreeBytes)
    return Finding::Failure(kSubject, text + "; the store needs room to write");
  if (free < kLowFreeBytes) return Finding::Warning(kSubject, text + "; little room for the store");
  return Finding::Ok(kSubject, text);
}

}  // namespace zeve::selfcheck
