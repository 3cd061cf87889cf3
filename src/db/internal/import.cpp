/*
 * Turns imported rows and samples into stored records, and deletes logs older than a cutoff. The
 * two row imports call a helper per row inside one RunTransaction: a row without its ids counts as
 * success and writes nothing, while the first real failure is returned from the callback and ends
 * the batch. A log import also feeds a LogBlockEditor, whose summaries join the same transaction
 * after the last row; the LogSpace lock is taken before that transaction and held until the editor
 * has been told of the commit. A sample needs a single put.
 */
#include "db/internal/import.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "db/internal/keys.hpp"
#include "db/internal/log_removal.hpp"
#include "db/internal/record_codec.hpp"
#include "db/internal/rocks.hpp"
#include "db/internal/time_forms.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace zeve::db {
namespace {

// The parser hands back a time and no error: a zero result selects the fallback, so the row is
// kept rather than refused.
Time orDefault(std::string_view text, const Time& fallback) {
  Time t = ParseTimeRFC3339(text);
  return t.IsZero() ? fallback : t;
}

// Takes the encoder's result unopened, so that a failed encoding returns the same way as a failed
// write and puts nothing under the key.
Status put(Txn& txn, const std::string& key, const Result<std::string>& encoded) {
  if (!encoded) return Fail(encoded.error());
  return txn.Put(key, *encoded);
}

// Only the player and server ids decide whether a row is used; a blank ServerPlayerId does not
// drop it. The player record is put without reading the stored one, so an import replaces it
// whole, CreatedAt included.
Status importPlayer(Txn& txn, const MigrationPlayerRow& row, const Time& now) {
  std::string playerId(text::TrimSpace(row.PlayerId));
  std::string serverId = text::NormalizeServerId(row.ServerId);
  if (playerId.empty() || serverId.empty()) return {};

  Player p;
  p.Id = playerId;
  p.UserId = std::string(text::TrimSpace(row.UserId));
  p.Game = std::string(text::TrimSpace(row.Game));
  p.ExternalId = std::string(text::TrimSpace(row.ExternalId));
  p.LastKnownName = row.LastKnownName;
  p.IsVpn = row.IsVpn;
  p.Country = row.Country;
  p.CountryCode = row.CountryCode;
  p.ISP = row.ISP;
  p.FirstSeenAt = orDefault(row.FirstSeenAt, now);
  p.LastSeenAt = orDefault(row.LastSeenAt, now);
  p.CreatedAt = now;
  p.UpdatedAt = now;

  ServerPlayer sp;
  sp.Id = std::string(text::TrimSpace(row.ServerPlayerId));
  sp.ServerId = serverId;
  sp.PlayerId = playerId;
  sp.JoinCount = row.JoinCount;
  sp.FirstJoinedAt = orDefault(row.FirstJoinedAt, now);
  // The join times fall back in a chain, so these lines depend on their order: with FirstJoinedAt
  // at 10:00 and the other two texts empty, all three become 10:00 and not the time of the import.
  sp.LastJoinedAt = orDefault(row.LastJoinedAt, sp.FirstJoinedAt);
  sp.LastSeenAt = orDefault(row.ServerLastSeenAt, sp.LastJoinedAt);
  // There is no fallback to now here: a missing leave time stays the zero time.
  sp.LastLeftAt = row.LastLeftAt ? ParseTimeRFC3339(*row.LastLeftAt) : Time{};
  sp.LastSessionSeconds = row.LastSessionSeconds.value_or(0);
  sp.TotalPlaySeconds = row.TotalPlaySeconds;
  sp.CreatedAt = now;
  sp.UpdatedAt = now;

  if (auto s = put(txn, PlayerKey(playerId), EncodePlayer(p)); !s) return s;
  const std::string recordKey = ServerPlayerKey(serverId, playerId);
  // Must come before the put below, after which the record would exist in any case. Importing one
  // player twice in separate calls adds 1 to the count the first time and nothing the second.
  auto stored = txn.Get(recordKey);  // a new record adds to the server's count
  if (!stored) return Fail(stored.error());
  if (auto s = put(txn, recordKey, EncodeServerPlayer(sp)); !s) return s;
  if (!*stored) {
    if (auto s = txn.AddToCount(PlayerCountKey(serverId), 1); !s) return s;
  }
  (void)txn.Put(ServerPlayerIdxKey(serverId, sp.LastJoinedAt, playerId), kIndexValue);
  return {};
}

Status importLog(Txn& txn, LogBlockEditor& blocks, const MigrationLogRow& row, const Time& now) {
  std::string serverId = text::NormalizeServerId(row.ServerId);
  std::string id(text::TrimSpace(row.Id));
  if (serverId.empty() || id.empty()) return {};
  ServerLog log;
  log.Id = id;
  log.ServerId = serverId;
  log.Addon = row.Addon.value_or("");
  log.Source = row.Source.value_or("");
  log.Category = std::string(text::TrimSpace(row.Category));
  log.Module = std::string(text::TrimSpace(row.Module));
  log.ModuleKey = row.ModuleKey.value_or("");
  log.Level = row.Level.value_or("");
  log.Message = row.Message.value_or("");
  log.ActorExternalId = row.ActorExternalId.value_or("");
  log.LoggedAt = orDefault(row.LoggedAt, now);
  log.ExtraData = row.Extra.value_or("");
  log.CreatedAt = now;
  auto key = LogKey(serverId, log.LoggedAt, id);
  // An error, unlike the empty return for missing ids, gives up the whole batch and not just this
  // row.
  if (!key) {
    return Fail("failed to encode record: time year outside of range [0,9999]", errc::kInvalid);
  }
  auto stored = txn.Get(*key);  // a replaced record keeps the server's count
  if (!stored) return Fail(stored.error());
  if (auto s = put(txn, *key, EncodeServerLog(log)); !s) return s;
  // The marks come from log and not from row, so they describe the trimmed category and module
  // that were just stored. The last argument is true only when the key held nothing before.
  return blocks.Added(*key, RecordMarks(log.Message, log.Category, log.Module),
                      !stored->has_value());
}

}  // namespace

std::string SampleIdText(const boost::json::object& sample) {
  auto it = sample.find("id");
  if (it == sample.end() || it->value().is_null()) return "<nil>";
  const boost::json::value& id = it->value();
  switch (id.kind()) {
    case boost::json::kind::string:
      return std::string(id.get_string().data(), id.get_string().size());
    case boost::json::kind::bool_:
      return id.get_bool() ? "true" : "false";
    // Integers go through double so that 42 and 42.0 give the same text, and with it the same key.
    case boost::json::kind::int64:
      return text::FloatText(static_cast<double>(id.get_int64()));
    case boost::json::kind::uint64:
      return text::FloatText(static_cast<double>(id.get_uint64()));
    case boost::json::kind::double_:
      return text::FloatText(id.get_double());
    default:
      return json::Serialize(id);
  }
}

Status UpsertMigratedPlayers(rocksdb::OptimisticTransactionDB* db,
                             const std::vector<MigrationPlayerRow>& rows) {
  // Taken once, outside the callback, so that all rows and a repeated attempt carry the same time.
  Time now = Time::Now();
  return RunTransaction(db, [&](Txn& txn) -> Status {
    for (const auto& row : rows) {
      if (auto s = importPlayer(txn, row, now); !s) return s;
    }
    return {};
  });
}

Status UpsertMigratedLogs(rocksdb::OptimisticTransactionDB* db, LogSpace& space,
                          const std::vector<MigrationLogRow>& rows) {
  Time now = Time::Now();
  auto lock = space.Lock();
  // One editor per attempt: a retried transaction reads the summaries anew.
  std::optional<LogBlockEditor> blocks;
  Status done = RunTransaction(db, [&](Txn& txn) -> Status {
    blocks.emplace(db, space);
    for (const auto& row : rows) {
      if (auto s = importLog(txn, *blocks, row, now); !s) return s;
    }
    // The editor has seen every row only now; written through txn, its summaries commit or fail
    // together with the records.
    TxnWrites summaries(txn);
    return blocks->WriteTo(summaries);
  });
  // Runs with the lock still held. After a failed transaction the editor is dropped without this
  // call, since its summaries were not stored.
  if (done && blocks) blocks->Committed();
  return done;
}

Status InsertSample(rocksdb::OptimisticTransactionDB* db, SampleKind kind,
                    const boost::json::object& sample) {
  std::string id = SampleIdText(sample);
  std::string key = kind == SampleKind::kUptime ? UptimeSampleKey(id) : PlayerCountSampleKey(id);
  std::string value = json::Serialize(boost::json::value(sample));
  // The put does not look for an earlier sample: a second one of the same kind and id replaces the
  // first.
  return RunTransaction(db, [&](Txn& txn) { return txn.Put(key, value); });
}

Status CleanupOldData(rocksdb::OptimisticTransactionDB* db, LogSpace& space,
                      std::string_view cutoffText) {
  // Unlike the times of imported rows, the cutoff has no fallback, because a substitute time would
  // decide which logs are deleted. A failed parse returns before RemoveLogs is called.
  auto cutoff = ParseRFC3339(cutoffText);
  if (!cutoff) {
    return Fail("parsing time \"" + std::string(cutoffText) + "\": not an RFC 3339 time",
                errc::kInvalid);
  }
  LogRemovalPlan plan;
  plan.cutoff = *cutoff;
  plan.exact = true;
  auto removed = RemoveLogs(db, space, plan);
  if (!removed) return Fail(removed.error());
  return {};
}

}  // namespace zeve::db
