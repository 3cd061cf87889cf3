// What the status page shows about each game server: when it was last heard from, its log
// entries and deltas per minute over the last hour, and the players it reports.
//
// Server ids come from callers, so the table is bounded: ids are kept by a bounded key
// (crypto::BoundedKey) and shown cut to kDisplayIdBytes; a server unseen for an hour is let go;
// and the entries are held in two tiers. A server heard from for the first time is "new"; once
// it is heard from again at least kSettleSeconds later it is "established". Each tier drops its
// least recently seen entry when it is full, so a flood of ids that each speak once only churns
// the new tier, and a server that keeps talking stays on the page. A server pushed out of the new
// tier before it settled leaves a small trace (a hash of its key and when it was first heard
// from, in a fixed table), so it still settles when it speaks again during such a flood. The
// page lists established servers first.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zeve::metrics {

class ServerActivity {
 public:
  static constexpr std::size_t kMinutes = 60;
  static constexpr std::size_t kMaxEstablished = 1536;
  static constexpr std::size_t kMaxNew = 512;
  static constexpr std::int64_t kSettleSeconds = 60;
  static constexpr std::int64_t kIdleSeconds = 3600;
  // Longest id shown, in bytes (cut on a character boundary, "…" appended).
  static constexpr std::size_t kDisplayIdBytes = 64;
  // Most servers one snapshot lists.
  static constexpr std::size_t kMaxListed = 200;
  // Traces of servers pushed out of the new tier (16 bytes each).
  static constexpr std::size_t kTraces = std::size_t{1} << 16;

  ServerActivity();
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
    std::string id;  // cut to kDisplayIdBytes
    std::int64_t lastSeenUnix = 0;
    bool established = false;
    // Players the last heartbeat reported; without one, joins less leaves since it was tracked.
    std::int64_t players = 0;
    bool playersReported = false;
    // Per minute, oldest first, the last entry the current minute.
    std::vector<std::uint64_t> logsPerMinute;
    std::vector<std::uint64_t> deltasPerMinute;
  };
  struct Listing {
    // Established servers first, then new ones; each group most recently seen first.
    std::vector<Server> servers;
    std::size_t notListed = 0;  // heard from since sinceUnix, beyond kMaxListed
  };
  // Servers heard from since sinceUnix, at most kMaxListed of them.
  Listing SeenSince(std::int64_t sinceUnix, std::int64_t nowUnix) const;

  // Servers tracked now, in both tiers, and whether one of them is serverId (tests and
  // diagnostics).
  std::size_t Tracked() const;
  bool Tracks(std::string_view serverId) const;

 private:
  struct Entry {
    std::string key;      // crypto::BoundedKey of the id
    std::string display;  // the id cut for the page
    std::int64_t firstSeen = 0;
    std::int64_t lastSeen = 0;
    bool established = false;
    std::int64_t netJoins = 0;
    std::int64_t reportedPlayers = -1;  // -1: no heartbeat count yet
    // Counts of the minutes up to lastMinute, at index minute % kMinutes.
    std::int64_t lastMinute = 0;
    std::array<std::uint32_t, kMinutes> logs{};
    std::array<std::uint32_t, kMinutes> deltas{};
  };
  using Tier = std::list<Entry>;  // most recently seen first
  // When a server pushed out of the new tier was first heard from; hash 0: empty.
  struct Trace {
    std::uint64_t hash = 0;
    std::int64_t firstSeen = 0;
  };

  // The entry of serverId, seen now: found (and moved to the front of its tier, promoted when
  // it has settled) or added to the new tier. Its per-minute counters are advanced to now.
  Entry& touchLocked(std::string_view serverId, std::int64_t now);
  void dropIdleLocked(Tier& tier, std::int64_t now);
  void dropLeastRecentLocked(Tier& tier);

  mutable std::mutex mu_;
  Tier new_;
  Tier established_;
  std::unordered_map<std::string_view, Tier::iterator> index_;  // views into the tiers' keys
  std::unique_ptr<Trace[]> traces_;                             // direct-mapped by the key's hash
};

// The process's table.
ServerActivity& Activity();

// id cut to at most maxBytes bytes on a character boundary, with "…" appended when cut.
std::string DisplayId(std::string_view id, std::size_t maxBytes);

}  // namespace zeve::metrics
