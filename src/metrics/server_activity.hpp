// What the status page shows about each game server: when it was last heard from, its log
// entries and deltas per minute over the last hour, and the players it reports. Recorded on the
// bridge's path without a lock: a fixed table of slots claimed once per server id, with per-minute
// counters that the minute's first event resets.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeve::metrics {

class ServerActivity {
 public:
  static constexpr std::size_t kSlots = 1024;  // servers tracked at once; more are not shown
  static constexpr std::size_t kMinutes = 60;

  ServerActivity();
  ~ServerActivity();
  ServerActivity(const ServerActivity&) = delete;
  ServerActivity& operator=(const ServerActivity&) = delete;

  // nowUnix: seconds since the epoch.
  void LogAccepted(std::string_view serverId, std::int64_t nowUnix) noexcept;
  void DeltaApplied(std::string_view serverId, std::int64_t joined, std::int64_t left,
                    std::int64_t nowUnix) noexcept;
  // A heartbeat, with the player count it reported (if any).
  void Heartbeat(std::string_view serverId, std::optional<std::int64_t> players,
                 std::int64_t nowUnix) noexcept;

  struct Server {
    std::string id;
    std::int64_t lastSeenUnix = 0;
    // Players the last heartbeat reported; without one, joins less leaves since the node started.
    std::int64_t players = 0;
    bool playersReported = false;
    // Per minute, oldest first, the last entry the current minute.
    std::vector<std::uint64_t> logsPerMinute;
    std::vector<std::uint64_t> deltasPerMinute;
  };
  // Servers heard from since sinceUnix, most recently seen first.
  std::vector<Server> SeenSince(std::int64_t sinceUnix, std::int64_t nowUnix) const;

 private:
  struct Slot;
  Slot* slotFor(std::string_view serverId) noexcept;

  std::unique_ptr<Slot[]> slots_;
};

// The process's table.
ServerActivity& Activity();

}  // namespace zeve::metrics
