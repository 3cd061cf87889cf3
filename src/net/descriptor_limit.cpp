/*
 * Asks the operating system for the process's descriptor limit and use, and splits a given limit
 * into shares by plain arithmetic. The two connection caps and the store's share count a limit of
 * 0, which means unreadable, as kUnlimited. ConnectionCapNow tightens ConnectionCapFor by what is
 * open at the moment.
 */
#include "net/descriptor_limit.hpp"

#include <algorithm>

#ifndef _WIN32
#include <sys/resource.h>
#endif
#ifdef __linux__
#include <dirent.h>
#endif

namespace zeve::net {
namespace {

// Connections the server may always take, even under a tiny limit.
constexpr std::size_t kMinConnections = 16;
constexpr std::size_t kMinReserve = 128;
constexpr std::size_t kMinHeadroom = 64;
constexpr std::size_t kMinStoreFiles = 64;
constexpr std::size_t kMaxStoreFiles = 16384;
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

std::optional<std::size_t> OpenDescriptors() {
#ifdef __linux__
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // less the listing's own descriptor
#else
  return std::nullopt;
#endif
}

std::size_t DescriptorReserve(std::size_t limit) { return std::max(kMinReserve, limit / 4); }

std::size_t DescriptorHeadroom(std::size_t limit) { return std::max(kMinHeadroom, limit / 16); }

std::size_t ConnectionCapNow(std::size_t limit, std::size_t open, std::size_t connections) {
  if (limit == 0) limit = kUnlimited;
  // Guards the unsigned subtraction, which would wrap to a huge number if open were the smaller.
  const std::size_t others = open > connections ? open - connections : 0;
  const std::size_t taken = others + DescriptorHeadroom(limit);
  const std::size_t room = limit > taken ? limit - taken : 0;
  // With limit 1024, open 700 and connections 100, the 600 others and a headroom of 64 leave room
  // for 360, below the cap of 768. The result can reach 0, as the floor of 16 does not apply to
  // room.
  return std::min(ConnectionCapFor(limit), room);
}

std::size_t StoreOpenFilesFor(std::size_t limit) {
  if (limit == 0) limit = kUnlimited;
  return std::clamp(DescriptorReserve(limit) / 2, kMinStoreFiles, kMaxStoreFiles);
}

std::size_t ConnectionCapFor(std::size_t limit) {
  if (limit == 0) limit = kUnlimited;
  const std::size_t reserve = DescriptorReserve(limit);
  // A limit of 100 has a reserve of 128, so the answer is 16; comparing the sum first keeps the
  // subtraction from wrapping.
  return limit > reserve + kMinConnections ? limit - reserve : kMinConnections;
}

}  // namespace zeve::net
