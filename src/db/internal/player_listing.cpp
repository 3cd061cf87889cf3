/*
 * Serves pages of a server's players and fills the index behind them. QueryPlayers reads through
 * one SnapshotReader: if the index holds at least one entry, indexPath walks it from its end;
 * otherwise the rebuilder is asked for an index and fallbackPath sorts the server's records
 * itself. Both paths hand per-server records to appendRows, which looks up the matching players
 * and joins the two into rows. RebuildPlayersIndex writes index entries from the records, and
 * CountPlayers reads a stored counter instead of scanning.
 */
#include "db/internal/player_listing.hpp"

#include <rocksdb/write_batch.h>

#include <algorithm>
#include <chrono>

#include "db/internal/count_merge.hpp"
#include "db/internal/index_rebuilder.hpp"
#include "db/internal/keys.hpp"
#include "db/internal/record_codec.hpp"
#include "db/internal/rocks.hpp"
#include "db/internal/time_forms.hpp"
#include "util/text.hpp"

namespace zeve::db {
namespace {

constexpr std::chrono::milliseconds kRebuildPause{15};

// LastSeenAt comes from the player record and ServerLastSeenAt from the per-server one, so the two
// can differ.
PlayerRow makeRow(const Player& p, const ServerPlayer& sp) {
  PlayerRow row;
  row.PlayerId = p.Id;
  row.ExternalId = p.ExternalId;
  row.Game = p.Game;
  row.LastKnownName = p.LastKnownName;
  row.IsVpn = p.IsVpn;
  row.Country = p.Country;
  row.CountryCode = p.CountryCode;
  row.ISP = p.ISP;
  row.FirstSeenAt = FormatRFC3339OrEmpty(p.FirstSeenAt);
  row.LastSeenAt = FormatRFC3339OrEmpty(p.LastSeenAt);
  row.ServerId = sp.ServerId;
  row.JoinCount = sp.JoinCount;
  row.FirstJoinedAt = FormatRFC3339OrEmpty(sp.FirstJoinedAt);
  row.LastJoinedAt = FormatRFC3339OrEmpty(sp.LastJoinedAt);
  row.ServerLastSeenAt = FormatRFC3339OrEmpty(sp.LastSeenAt);
  row.LastLeftAt = FormatRFC3339OrEmpty(sp.LastLeftAt);
  row.LastSessionSeconds = sp.LastSessionSeconds;
  row.TotalPlaySeconds = sp.TotalPlaySeconds;
  return row;
}

// Appends a row for each record whose player record is readable, in order; a missing or
// unreadable player gives no row.
Status appendRows(SnapshotReader& reader, const std::vector<ServerPlayer>& records,
                  std::vector<PlayerRow>& rows) {
  if (records.empty()) return {};
  std::vector<std::string> keys;
  keys.reserve(records.size());
  for (const auto& sp : records) keys.push_back(PlayerKey(sp.PlayerId));
  std::vector<std::optional<std::string>> values;
  if (auto s = reader.MultiGet(keys, values); !s) return s;
  for (size_t i = 0; i < records.size(); ++i) {
    // values[i] belongs to records[i]; a record without a player is dropped here, so callers can
    // get fewer rows than they passed records.
    if (!values[i]) continue;
    auto player = DecodePlayer(*values[i]);
    if (!player) continue;
    rows.push_back(makeRow(*player, records[i]));
  }
  return {};
}

// Most per-server records read per batched lookup of the index walk.
constexpr int64_t kIndexBatch = 256;

// Walks the index newest first from the iterator's position, skipping entries that do not
// parse, point to no readable record, belong elsewhere or are stale. Records are read in batched
// lookups of the next entries, never more than the valid entries still wanted, so results equal
// an entry-by-entry walk.
Status indexPath(SnapshotReader& reader, PrefixIterator& it, const std::string& serverId,
                 int64_t limit, int64_t offset, std::vector<PlayerRow>& rows) {
  int64_t skipped = 0;
  std::vector<ServerPlayerIdxParts> entries;
  std::vector<std::string> keys;
  std::vector<std::optional<std::string>> values;
  std::vector<ServerPlayer> wanted;
  while (it.Valid() && static_cast<int64_t>(rows.size()) < limit) {
    int64_t toSkip = offset - skipped;
    int64_t toReturn = limit - static_cast<int64_t>(rows.size());
    // With offset 300 and limit 50 the first batch is 256 entries. If they are all good, 44 remain
    // to skip and the next batch is 44 + 50 = 94. Capping toReturn before the addition keeps a
    // huge limit from overflowing the sum.
    int64_t batch = toSkip >= kIndexBatch
                        ? kIndexBatch
                        : std::min(kIndexBatch, toSkip + std::min(toReturn, kIndexBatch));
    entries.clear();
    keys.clear();
    // Index keys carry the join time, so stepping backwards from the last key gives the newest
    // joins first. Keys that do not parse take no place in the batch.
    for (; it.Valid() && static_cast<int64_t>(entries.size()) < batch; it.Prev()) {
      auto entry = ParseServerPlayerIdxKey(it.key());
      if (!entry) continue;
      keys.push_back(ServerPlayerKey(serverId, entry->playerId));
      entries.push_back(std::move(*entry));
    }
    // An iterator also turns invalid on a read error; without this check a failed read would pass
    // for the end of the index.
    if (auto s = it.status(); !s) return s;
    // Records read only to be passed over by the offset are not worth caching.
    bool skipping = offset - skipped >= static_cast<int64_t>(entries.size());
    if (auto s = reader.MultiGet(keys, values, !skipping); !s) return s;

    size_t i = 0;
    while (i < entries.size() && static_cast<int64_t>(rows.size()) < limit) {
      wanted.clear();
      for (; i < entries.size() && static_cast<int64_t>(rows.size() + wanted.size()) < limit; ++i) {
        if (!values[i]) continue;
        // Entries passed over by the offset only need checking; rows need the whole record.
        auto sp =
            skipped < offset ? DecodeServerPlayerKeys(*values[i]) : DecodeServerPlayer(*values[i]);
        if (!sp) continue;
        // The record must itself name the player and server of the entry that led to it.
        if (sp->PlayerId != entries[i].playerId || sp->ServerId != serverId) continue;
        // A player with entries for joins at 100 and 200 and a record saying 200 is listed once,
        // by the second entry. A record without a last join time cannot be compared and is
        // accepted.
        if (!sp->LastJoinedAt.IsZero() && sp->LastJoinedAt.UnixNanos() != entries[i].number) {
          continue;  // stale: the player has joined again since
        }
        // Only entries that passed the checks above use up the offset, so stale ones do not shift
        // the pages.
        if (skipped < offset) {
          ++skipped;
          continue;
        }
        wanted.push_back(std::move(*sp));
      }
      // Players missing here leave rows short of the limit, and the outer loop reads on: with
      // limit 10 and two rows lost, the next batch asks for 2 entries.
      if (auto s = appendRows(reader, wanted, rows); !s) return s;
    }
    if (i < entries.size()) break;  // the page is full
  }
  return it.status();
}

// Loads and sorts every per-server record of the server.
Status fallbackPath(SnapshotReader& reader, const std::string& serverId, int64_t limit,
                    int64_t offset, std::vector<PlayerRow>& rows) {
  std::vector<ServerPlayer> all;
  // These keys are built from the player id, not the join time, so the whole set must be loaded
  // before the newest can be picked.
  auto it = reader.Scan(ServerPlayerPrefix(serverId));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    if (auto sp = DecodeServerPlayer(it->value())) all.push_back(std::move(*sp));
  }
  if (auto s = it->status(); !s) return s;
  // Stable, so records with equal join times stay in key order and pages do not shuffle between
  // calls.
  std::stable_sort(all.begin(), all.end(), [](const ServerPlayer& a, const ServerPlayer& b) {
    return a.LastJoinedAt > b.LastJoinedAt;
  });
  size_t n = all.size();
  // With 120 records, offset 100 and limit 50 give the range 100 to 120; offset 500 gives an empty
  // range at 120. The casts rely on QueryPlayers having ruled out negative values.
  size_t start = std::min(static_cast<size_t>(offset), n);
  size_t end = std::min(n, start + static_cast<size_t>(limit));
  std::vector<ServerPlayer> page(std::make_move_iterator(all.begin() + start),
                                 std::make_move_iterator(all.begin() + end));
  return appendRows(reader, page, rows);
}

}  // namespace

Result<std::vector<PlayerRow>> QueryPlayers(rocksdb::OptimisticTransactionDB* db,
                                            IndexRebuilder& rebuilder, std::string_view serverId,
                                            int64_t limit, int64_t offset) {
  std::vector<PlayerRow> rows;
  std::string sid = text::NormalizeServerId(serverId);
  if (offset < 0) offset = 0;
  if (limit <= 0 || sid.empty()) return rows;

  SnapshotReader reader(db);
  auto index = reader.Scan(ServerPlayerIdxPrefix(sid));
  index->SeekToLast();
  Status s;
  // A single entry is enough to choose the index, even if the walk then rejects it. An invalid
  // iterator means either an empty index or a failed read; only the first goes to the fallback,
  // while an error stays in s and is returned below.
  if (index->Valid()) {
    s = indexPath(reader, *index, sid, limit, offset, rows);
  } else if (s = index->status(); s) {
    rebuilder.Ensure(sid);
    s = fallbackPath(reader, sid, limit, offset, rows);
  }
  if (!s) return Fail("failed to list players", s.error());
  return rows;
}

// A missing or undecodable counter gives 0, and so does a negative one. Only a failed read is an
// error.
Result<int64_t> CountPlayers(rocksdb::OptimisticTransactionDB* db, std::string_view serverId) {
  SnapshotReader reader(db);
  auto stored = reader.Get(PlayerCountKey(serverId));
  if (!stored) return Fail("failed to count players", stored.error());
  if (!*stored) return int64_t{0};
  return std::max<int64_t>(DecodeCount(**stored).value_or(0), 0);
}

Result<RebuildStats> RebuildPlayersIndex(rocksdb::OptimisticTransactionDB* db,
                                         std::string_view serverId, const util::StopSignal& stop) {
  std::string sid = text::NormalizeServerId(serverId);
  if (sid.empty()) return Fail("missing serverID", errc::kInvalid);
  RebuildStats stats;
  std::string prefix = ServerPlayerPrefix(sid);
  std::string cursor = prefix;
  for (;;) {
    // Stopping is not an error: the caller gets the chunk sizes written so far.
    if (stop.Stopped()) return stats;
    struct Entry {
      std::string playerId;
      Time lastJoinedAt;
    };
    std::vector<Entry> entries;
    std::optional<std::string> next;
    {
      // Each chunk opens its own reader and closes it before the write and the pause, so no
      // iterator is held across them.
      SnapshotReader reader(db);
      auto it = reader.Scan(prefix);
      for (it->Seek(cursor); it->Valid(); it->Next()) {
        std::string key(it->key());
        auto sp = DecodeServerPlayer(it->value());
        if (!sp) continue;
        std::string_view playerId = text::TrimSpace(sp->PlayerId);
        if (playerId.empty()) continue;
        entries.push_back({std::string(playerId), sp->LastJoinedAt});
        // Only usable records count towards the chunk, so unreadable ones do not shrink it.
        if (entries.size() == kRebuildChunk) {
          // The key plus a zero byte is the smallest key after it, so the next Seek starts just
          // past this record without repeating or missing one.
          key.push_back('\0');
          next = std::move(key);
          break;
        }
      }
      if (auto s = it->status(); !s) return Fail(s.error());
    }
    // Reached when nothing usable is left, for instance on the second pass over exactly 1500
    // records, which ends with the single chunk 1500.
    if (entries.empty()) return stats;
    rocksdb::WriteBatch batch;
    for (const auto& e : entries) {
      // Writing an entry that already exists changes nothing, so a rebuild can be repeated. A join
      // that lands between the scan and this write may leave an outdated entry, which indexPath
      // skips as stale.
      std::string key = ServerPlayerIdxKey(sid, e.lastJoinedAt, e.playerId);
      (void)batch.Put(key, rocksdb::Slice(kIndexValue.data(), kIndexValue.size()));
    }
    if (auto s = db->Write(rocksdb::WriteOptions(), &batch); !s.ok()) return Fail(FromStatus(s));
    stats.chunks.push_back(entries.size());
    if (!stop.SleepFor(kRebuildPause)) return stats;
    if (!next) return stats;
    cursor = std::move(*next);
  }
}

}  // namespace zeve::db
