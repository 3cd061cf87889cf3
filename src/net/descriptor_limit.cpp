#include "net/descriptor_limit.hpp"

#include <algorithm>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace zeve::net {
namespace {

// Connections the server may always take, even under a tiny limit.
constexpr std::size_t kMinConnections = 16;
constexpr std::size_t kMinReserve = 128;
// Stands for "no limit" (RLIM_INFINITY, or a platform without descriptor limits).
constexpr std::size_t kUnlimited = 1 << 20;

}  // namespace

std::size_t DescriptorLimit() {
#ifndef _WIN32
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  return static_cast<std::size_t>(limit.rlim_cur);
#else
  return kUnlimited;
#endif
}

std::size_t RaiseDescriptorLimit() {
#ifndef _WIN32
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &limit);  // the limit stays as it was when refused
  }
#endif
  return DescriptorLimit();
}

std::size_t DescriptorReserve(std::size_t limit) { return std::max(kMinReserve, limit / 4); }

std::size_t ConnectionCapFor(std::size_t limit) {
  if (limit == 0) limit = kUnlimited;
  const std::size_t reserve = DescriptorReserve(limit);
  return limit > reserve + kMinConnections ? limit - reserve : kMinConnections;
}

}  // namespace zeve::net
