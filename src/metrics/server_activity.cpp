/*
 * Keeps a bounded table of game servers, fed by three recorders. Each takes mu_ and calls
 * touchLocked, which expires idle entries, finds or adds the server's entry at the front of its
 * tier and clears the minutes gone by; the recorder then adds its own figure. The tiers own the
 * entries and index_ points into them, so both must change together. SeenSince copies out a
 * listing under the same lock.
 */
#include "metrics/server_activity.hpp"

#include <algorithm>
#include <limits>

#include "crypto/bounded_key.hpp"
#include "util/utf8.hpp"

namespace zeve::metrics {
namespace {

// The second modulo keeps the index in range for negative minutes: -1 gives 59, and 125 gives 5.
std::size_t slotOf(std::int64_t minute) {
  const auto m = static_cast<std::int64_t>(ServerActivity::kMinutes);
  return static_cast<std::size_t>(((minute % m) + m) % m);
}

std::uint64_t traceHash(std::string_view key) {
  const std::uint64_t h = std::hash<std::string_view>{}(key);
  return h == 0 ? 1 : h;  // 0 marks an empty trace
}

void addTo(std::uint32_t& count) {
  if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
}

}  // namespace

// The ellipsis comes on top of maxBytes. With maxBytes 4, three ASCII letters and a two-byte
// character keep just the letters, since 3 + 2 is over 4.
std::string DisplayId(std::string_view id, std::size_t maxBytes) {
  if (id.size() <= maxBytes) return std::string(id);
  std::size_t end = 0;
  while (end < id.size()) {
    std::size_t n = utf8::SequenceLength(id, end);
    if (n == 0) n = 1;  // a stray byte: the JSON writer shows it as U+FFFD
    if (end + n > maxBytes) break;
    end += n;
  }
  return std::string(id.substr(0, end)) + "\u2026";
}

ServerActivity& Activity() {
  static ServerActivity activity;
  return activity;
}

ServerActivity::ServerActivity() : traces_(std::make_unique<Trace[]>(kTraces)) {}

// The tier must not be empty. An unsettled entry's trace overwrites whatever held that slot. The
// index entry goes before the node, as its key views the node's string.
void ServerActivity::dropLeastRecentLocked(Tier& tier) {
  const Entry& gone = tier.back();
  if (!gone.established) {
    const std::uint64_t h = traceHash(gone.key);
    traces_[h % kTraces] = Trace{h, gone.firstSeen};
  }
  index_.erase(gone.key);
  tier.pop_back();
}

// Works from the least recently seen end and stops at the first entry still recent enough. No
// trace is left here.
void ServerActivity::dropIdleLocked(Tier& tier, std::int64_t now) {
  while (!tier.empty() && now - tier.back().lastSeen > kIdleSeconds) {
    index_.erase(tier.back().key);
    tier.pop_back();
  }
}

ServerActivity::Entry& ServerActivity::touchLocked(std::string_view serverId, std::int64_t now) {
  dropIdleLocked(new_, now);
  dropIdleLocked(established_, now);

  // Short ids are looked up as they are, without building a key.
  std::string longKey;
  std::string_view key = serverId;
  // Tracks puts every id through BoundedKey, so the two agree only while BoundedKey returns ids
  // within this limit unchanged.
  if (serverId.size() > crypto::kMaxBoundedKeyBytes) {
    longKey = crypto::BoundedKey(serverId);
    key = longKey;
  }

  Tier::iterator entry;
  if (auto found = index_.find(key); found != index_.end()) {
    entry = found->second;
    if (!entry->established && now - entry->firstSeen >= kSettleSeconds) {
      entry->established = true;
      // Splicing relinks the node without moving the Entry, so the iterator and key view in index_
      // stay valid. The promoted entry is now at the front, out of reach of the drop below.
      established_.splice(established_.begin(), new_, entry);
      if (established_.size() > kMaxEstablished) dropLeastRecentLocked(established_);
    } else {
      Tier& tier = entry->established ? established_ : new_;
      tier.splice(tier.begin(), tier, entry);
    }
  } else {
    Entry fresh;
    fresh.key = longKey.empty() ? std::string(serverId) : std::move(longKey);
    fresh.display = DisplayId(serverId, kDisplayIdBytes);
    fresh.firstSeen = now;
    fresh.lastMinute = now / 60;
    // Pushed out of the new tier earlier: it keeps the moment it was first heard from.
    const std::uint64_t h = traceHash(fresh.key);
    // The full hash is compared because different keys share slots. A server first heard at 1000
    // and back at 1070 is 70 seconds old and goes straight to the established tier.
    if (const Trace& trace = traces_[h % kTraces];
        trace.hash == h && trace.firstSeen <= now && now - trace.firstSeen <= kIdleSeconds) {
      fresh.firstSeen = trace.firstSeen;
    }
    fresh.established = now - fresh.firstSeen >= kSettleSeconds;
    Tier& tier = fresh.established ? established_ : new_;
    if (tier.size() >= (fresh.established ? kMaxEstablished : kMaxNew)) {
      dropLeastRecentLocked(tier);
    }
    tier.push_front(std::move(fresh));
    entry = tier.begin();
    // Indexed after the push because the view must point at the key inside the list node, not at
    // fresh.
    index_.emplace(entry->key, entry);
  }

  entry->lastSeen = std::max(entry->lastSeen, now);
  // Minutes that passed since the last event start from zero.
  const std::int64_t minute = now / 60;
  if (minute > entry->lastMinute) {
    // Capped at one lap of the ring. Going from minute 100 to 103 clears the slots of 101, 102 and
    // 103; a gap of 60 or more clears them all.
    const std::int64_t passed =
        std::min<std::int64_t>(minute - entry->lastMinute, static_cast<std::int64_t>(kMinutes));
    for (std::int64_t m = minute - passed + 1; m <= minute; ++m) {
      entry->logs[slotOf(m)] = 0;
      entry->deltas[slotOf(m)] = 0;
    }
    entry->lastMinute = minute;
  }
  return *entry;
}

// The recorders run on the bridge's path after the work is done: a failure to record (out of
// memory) loses one event of the status page and nothing else.
void ServerActivity::LogAccepted(std::string_view serverId, std::int64_t now) noexcept try {
  std::lock_guard lock(mu_);
  Entry& e = touchLocked(serverId, now);
  // An event stamped before the entry's last minute counts where it fell, if still kept.
  if (e.lastMinute - now / 60 < static_cast<std::int64_t>(kMinutes)) {
    addTo(e.logs[slotOf(now / 60)]);
  }
} catch (...) {
}

void ServerActivity::DeltaApplied(std::string_view serverId, std::int64_t joined, std::int64_t left,
                                  std::int64_t now) noexcept try {
  std::lock_guard lock(mu_);
  Entry& e = touchLocked(serverId, now);
  // Goes below zero when more leaves than joins were seen; SeenSince then shows 0.
  e.netJoins += joined - left;
  if (e.lastMinute - now / 60 < static_cast<std::int64_t>(kMinutes)) {
    addTo(e.deltas[slotOf(now / 60)]);
  }
} catch (...) {
}

void ServerActivity::Heartbeat(std::string_view serverId, std::optional<std::int64_t> players,
                               std::int64_t now) noexcept try {
  std::lock_guard lock(mu_);
  Entry& e = touchLocked(serverId, now);
  if (players && *players >= 0) e.reportedPlayers = *players;
} catch (...) {
}

ServerActivity::Listing ServerActivity::SeenSince(std::int64_t since, std::int64_t now) const {
  Listing out;
  const std::int64_t thisMinute = now / 60;
  std::lock_guard lock(mu_);
  for (const Tier* tier : {&established_, &new_}) {
    for (const Entry& e : *tier) {
      if (e.lastSeen < since) continue;
      if (out.servers.size() == kMaxListed) {
        ++out.notListed;
        continue;
      }
      Server server;
      server.id = e.display;
      server.lastSeenUnix = e.lastSeen;
      server.established = e.established;
      server.playersReported = e.reportedPlayers >= 0;
      server.players =
          e.reportedPlayers >= 0 ? e.reportedPlayers : std::max<std::int64_t>(0, e.netJoins);
      server.logsPerMinute.reserve(kMinutes);
      server.deltasPerMinute.reserve(kMinutes);
      for (std::int64_t m = thisMinute - static_cast<std::int64_t>(kMinutes) + 1; m <= thisMinute;
           ++m) {
        // With lastMinute 100 and thisMinute 105, minutes 101 to 105 read as 0, because their
        // slots still belong to minutes 41 to 45.
        const bool kept =
            m <= e.lastMinute && e.lastMinute - m < static_cast<std::int64_t>(kMinutes);
        server.logsPerMinute.push_back(kept ? e.logs[slotOf(m)] : 0);
        server.deltasPerMinute.push_back(kept ? e.deltas[slotOf(m)] : 0);
      }
      out.servers.push_back(std::move(server));
    }
  }
  return out;
}

std::size_t ServerActivity::Tracked() const {
  // Idle servers still count until the next event, since expiry runs in touchLocked.
  std::lock_guard lock(mu_);
  return index_.size();
}

bool ServerActivity::Tracks(std::string_view serverId) const {
  const std::string key = crypto::BoundedKey(serverId);
  std::lock_guard lock(mu_);
  return index_.contains(std::string_view(key));
}

}  // namespace zeve::metrics
