/*
 * Applies one batch of joins and leaves to a server's stored players. ApplyPlayersDelta normalises
 * the server id and runs applyJoin and applyLeave inside one RunTransaction call, where the first
 * error ends the work. Each step reads a record, changes it and puts it back through the same Txn,
 * and the whole delta shares one timestamp. LastLeftAt links the two: a join clears it, and a
 * leave adds play time only while it is clear.
 */
#include "db/internal/presence.hpp"

#include <limits>

#include "db/internal/keys.hpp"
#include "db/internal/record_codec.hpp"
#include "db/internal/rocks.hpp"
#include "util/text.hpp"

namespace zeve::db {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Absent facts leave the stored ones alone. A blank name is ignored, so the last known name
// survives, whereas a blank country, country code or ISP clears the stored text.
void applyFacts(const BridgePlayerInfo& info, Player& p) {
  if (info.Name) {
    std::string_view name = text::TrimSpace(*info.Name);
    if (!name.empty()) p.LastKnownName = std::string(name);
  }
  if (info.IsVpn) p.IsVpn = *info.IsVpn ? 1 : 0;
  if (info.Country) p.Country = std::string(text::TrimSpace(*info.Country));
  if (info.CountryCode) p.CountryCode = std::string(text::TrimSpace(*info.CountryCode));
  if (info.ISP) p.ISP = std::string(text::TrimSpace(*info.ISP));
}

// The stored player, or a new one when there is none or the stored value is unreadable.
Result<Player> loadPlayer(Txn& txn, const std::string& serverId, const std::string& playerId,
                          std::string_view externalId, const Time& now) {
  auto stored = txn.Get(PlayerKey(playerId));
  // A failed read must not pass for a missing player, or the join would replace the stored history
  // with a new record.
  if (!stored) return Fail("failed to read player", stored.error());
  if (*stored) {
    if (auto p = DecodePlayer(**stored)) return std::move(*p);
  }
  Player p;
  p.Id = playerId;
  p.Game = ServerGameFromId(serverId);
  p.ExternalId = std::string(externalId);
  p.FirstSeenAt = now;
  p.CreatedAt = now;
  p.UpdatedAt = now;
  return p;
}

// isNew tells whether no record was stored under the key (the server's player count grows).
Result<ServerPlayer> loadServerPlayerForJoin(Txn& txn, const std::string& serverId,
                                             const std::string& playerId, const Time& now,
                                             bool& isNew) {
  auto stored = txn.Get(ServerPlayerKey(serverId, playerId));
  if (!stored) return Fail("failed to read server player", stored.error());
  // Decided by the key's presence before decoding: an unreadable record is replaced by fresh
  // statistics, but its player is not counted a second time.
  isNew = !stored->has_value();
  if (*stored) {
    if (auto sp = DecodeServerPlayer(**stored)) return std::move(*sp);
  }
  ServerPlayer sp;
  sp.ServerId = serverId;
  sp.PlayerId = playerId;
  sp.CreatedAt = now;
  sp.UpdatedAt = now;
  return sp;
}

// Takes the encoder's result directly, so a record that could not be encoded fails the step and
// nothing is put.
Status put(Txn& txn, const std::string& key, const Result<std::string>& encoded) {
  if (!encoded) return Fail(encoded.error());
  return txn.Put(key, *encoded);
}

// Counters an import may have set anywhere in their range stop at the ends instead of wrapping.
int64_t addSaturated(int64_t a, int64_t b) {
  int64_t sum;
  // Overflow needs two operands of the same sign, so the sign of b tells which end was passed: the
  // maximum plus 1 stays at the maximum.
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

Status applyJoin(Txn& txn, const std::string& serverId, const BridgePlayerInfo& info,
                 const Time& now, DeltaCounts& counts) {
  std::string_view externalId = text::TrimSpace(info.ExternalId);
  // A blank external id is passed over without an error and is not counted as joined.
  if (externalId.empty()) return {};
  std::string playerId = PlayerIdFor(serverId, externalId);

  auto player = loadPlayer(txn, serverId, playerId, externalId, now);
  if (!player) return Fail(player.error());
  applyFacts(info, *player);
  if (player->FirstSeenAt.IsZero()) player->FirstSeenAt = now;
  player->LastSeenAt = now;
  player->UpdatedAt = now;

  bool isNew = false;
  auto sp = loadServerPlayerForJoin(txn, serverId, playerId, now, isNew);
  if (!sp) return Fail(sp.error());
  // Kept before it is overwritten, because the old index key contains this time and could not be
  // built for the delete below.
  Time oldJoin = sp->LastJoinedAt;
  // Set even on a loaded record, since listings drop a record whose own ids disagree with its
  // index entry.
  sp->ServerId = serverId;
  sp->PlayerId = playerId;
  sp->JoinCount = addSaturated(sp->JoinCount, 1);
  if (sp->FirstJoinedAt.IsZero()) sp->FirstJoinedAt = now;
  sp->LastJoinedAt = now;
  sp->LastSeenAt = now;
  // Marks the player as on the server again, so the next leave counts this visit.
  sp->LastLeftAt = Time{};
  sp->LastSessionSeconds = 0;
  sp->UpdatedAt = now;

  if (auto s = put(txn, PlayerKey(playerId), EncodePlayer(*player)); !s) return s;
  if (auto s = put(txn, ServerPlayerKey(serverId, playerId), EncodeServerPlayer(*sp)); !s) {
    return s;
  }
  if (isNew) {
    if (auto s = txn.AddToCount(PlayerCountKey(serverId), 1); !s) return s;
  }
  // Index upkeep is best effort: listings check every entry against the record.
  if (!oldJoin.IsZero()) (void)txn.Delete(ServerPlayerIdxKey(serverId, oldJoin, playerId));
  (void)txn.Put(ServerPlayerIdxKey(serverId, now, playerId), kIndexValue);
  ++counts.joined;
  return {};
}

Status applyLeave(Txn& txn, const std::string& serverId, std::string_view rawExternalId,
                  const Time& now, DeltaCounts& counts) {
  std::string_view externalId = text::TrimSpace(rawExternalId);
  if (externalId.empty()) return {};
  std::string playerId = PlayerIdFor(serverId, externalId);
  std::string key = ServerPlayerKey(serverId, playerId);
  auto stored = txn.Get(key);
  if (!stored) return Fail("failed to read server player", stored.error());
  if (!*stored) return {};  // never joined this server
  auto sp = DecodeServerPlayer(**stored);
  // An unreadable record is left as it is and the leave is not counted.
  if (!sp) return {};

  // A repeated leave (the player is already off the server: a leave is recorded) adds no play
  // time and keeps the last session: that visit was counted by the first leave.
  bool alreadyLeft = !sp->LastLeftAt.IsZero();
  if (!sp->LastJoinedAt.IsZero() && !alreadyLeft) {
    // Whole seconds, fraction dropped: a leave 90.9 s after the join adds 90. A time before the
    // join counts as 0, so the total never shrinks here.
    int64_t seconds = SubNanos(now, sp->LastJoinedAt) / kNanosPerSecond;
    if (seconds < 0) seconds = 0;
    sp->LastSessionSeconds = seconds;
    sp->TotalPlaySeconds = addSaturated(sp->TotalPlaySeconds, seconds);
  }
  // A repeated leave still moves these times and is counted in left. The index needs no change, as
  // its key depends only on the last join.
  sp->LastSeenAt = now;
  sp->LastLeftAt = now;
  sp->UpdatedAt = now;
  if (auto s = put(txn, key, EncodeServerPlayer(*sp)); !s) return s;
  ++counts.left;
  return {};
}

}  // namespace

Result<DeltaCounts> ApplyPlayersDelta(rocksdb::OptimisticTransactionDB* db,
                                      std::string_view serverId,
                                      const std::vector<BridgePlayerInfo>& joined,
                                      const std::vector<std::string>& left, const Time& now) {
  std::string sid = text::NormalizeServerId(serverId);
  if (sid.empty()) return Fail("missing serverID", errc::kInvalid);
  DeltaCounts counts;
  Status s = RunTransaction(db, [&](Txn& txn) -> Status {
    // Starts from zero on each run of this function, so that a repeated run would not add to the
    // counts of an earlier one.
    counts = DeltaCounts{};
    for (const auto& info : joined) {
      if (auto r = applyJoin(txn, sid, info, now, counts); !r) return r;
    }
    for (const auto& externalId : left) {
      if (auto r = applyLeave(txn, sid, externalId, now, counts); !r) return r;
    }
    return {};
  });
  // On failure the counts are dropped, as they would describe changes that were not committed.
  if (!s) return Fail(s.error());
  return counts;
}

}  // namespace zeve::db
