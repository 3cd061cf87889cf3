#include "metrics/server_activity.hpp"

#include <algorithm>
#include <functional>

namespace zeve::metrics {
namespace {

struct Minute {
  std::atomic<std::int64_t> minute{-1};
  std::atomic<std::uint64_t> count{0};

  void Add(std::int64_t now, std::uint64_t n) noexcept {
    std::int64_t m = now / 60;
    std::int64_t seen = minute.load(std::memory_order_relaxed);
    // The minute's first event resets the counter; a racing event of the same moment may be
    // lost, which a status page can bear.
    if (seen != m && minute.compare_exchange_strong(seen, m, std::memory_order_relaxed)) {
      count.store(0, std::memory_order_relaxed);
    }
    count.fetch_add(n, std::memory_order_relaxed);
  }
  std::uint64_t At(std::int64_t m) const noexcept {
    return minute.load(std::memory_order_relaxed) == m ? count.load(std::memory_order_relaxed) : 0;
  }
};

}  // namespace

struct ServerActivity::Slot {
  // Set once, by the first event of its server; never freed while the table lives.
  std::atomic<const std::string*> id{nullptr};
  std::atomic<std::int64_t> lastSeen{0};
  std::atomic<std::int64_t> netJoins{0};
  std::atomic<std::int64_t> reportedPlayers{-1};  // -1: no heartbeat count yet
  std::array<Minute, kMinutes> logs;
  std::array<Minute, kMinutes> deltas;
};

ServerActivity::ServerActivity() : slots_(new Slot[kSlots]) {}

ServerActivity::~ServerActivity() {
  for (std::size_t i = 0; i < kSlots; ++i) delete slots_[i].id.load();
}

ServerActivity& Activity() {
  static ServerActivity activity;
  return activity;
}

ServerActivity::Slot* ServerActivity::slotFor(std::string_view serverId) noexcept {
  const std::size_t start = std::hash<std::string_view>{}(serverId) % kSlots;
  for (std::size_t probe = 0; probe < kSlots; ++probe) {
    Slot& slot = slots_[(start + probe) % kSlots];
    const std::string* id = slot.id.load(std::memory_order_acquire);
    if (id == nullptr) {
      const std::string* mine = nullptr;
      try {
        mine = new std::string(serverId);
      } catch (...) {
        return nullptr;
      }
      if (slot.id.compare_exchange_strong(id, mine, std::memory_order_acq_rel)) return &slot;
      delete mine;  // another thread claimed it first: id now holds its server
    }
    if (*id == serverId) return &slot;
  }
  return nullptr;  // table full
}

void ServerActivity::LogAccepted(std::string_view serverId, std::int64_t now) noexcept {
  if (Slot* s = slotFor(serverId)) {
    s->lastSeen.store(now, std::memory_order_relaxed);
    s->logs[static_cast<std::size_t>(now / 60) % kMinutes].Add(now, 1);
  }
}

void ServerActivity::DeltaApplied(std::string_view serverId, std::int64_t joined, std::int64_t left,
                                  std::int64_t now) noexcept {
  if (Slot* s = slotFor(serverId)) {
    s->lastSeen.store(now, std::memory_order_relaxed);
    s->netJoins.fetch_add(joined - left, std::memory_order_relaxed);
    s->deltas[static_cast<std::size_t>(now / 60) % kMinutes].Add(now, 1);
  }
}

void ServerActivity::Heartbeat(std::string_view serverId, std::optional<std::int64_t> players,
                               std::int64_t now) noexcept {
  if (Slot* s = slotFor(serverId)) {
    s->lastSeen.store(now, std::memory_order_relaxed);
    if (players && *players >= 0) s->reportedPlayers.store(*players, std::memory_order_relaxed);
  }
}

std::vector<ServerActivity::Server> ServerActivity::SeenSince(std::int64_t since,
                                                              std::int64_t now) const {
  std::vector<Server> out;
  const std::int64_t thisMinute = now / 60;
  for (std::size_t i = 0; i < kSlots; ++i) {
    const Slot& s = slots_[i];
    const std::string* id = s.id.load(std::memory_order_acquire);
    if (id == nullptr) continue;
    std::int64_t seen = s.lastSeen.load(std::memory_order_relaxed);
    if (seen < since) continue;
    Server server;
    server.id = *id;
    server.lastSeenUnix = seen;
    std::int64_t reported = s.reportedPlayers.load(std::memory_order_relaxed);
    server.playersReported = reported >= 0;
    server.players = reported >= 0
                         ? reported
                         : std::max<std::int64_t>(0, s.netJoins.load(std::memory_order_relaxed));
    for (std::int64_t m = thisMinute - static_cast<std::int64_t>(kMinutes) + 1; m <= thisMinute;
         ++m) {
      std::size_t at = static_cast<std::size_t>(m) % kMinutes;
      server.logsPerMinute.push_back(s.logs[at].At(m));
      server.deltasPerMinute.push_back(s.deltas[at].At(m));
    }
    out.push_back(std::move(server));
  }
  std::sort(out.begin(), out.end(),
            [](const Server& a, const Server& b) { return a.lastSeenUnix > b.lastSeenUnix; });
  return out;
}

}  // namespace zeve::metrics
