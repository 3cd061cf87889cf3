// The migration and maintenance endpoints: imports of players, logs and samples (the row imports
// checked against their checksum before anything is written) and the deletion of old logs.
#include <utility>

#include "crypto/sha256.hpp"
#include "edge_api/migration_body.hpp"
#include "edge_api/service.hpp"
#include "replies/reply.hpp"
#include "util/json_writer.hpp"

namespace zeve::edge_api {

using replies::JSONResponse;
using replies::Outcome;
using replies::Refusal;
using replies::Refuse;
using replies::Refused;
using replies::StoreFailed;

namespace {

using net::http::status;

std::unexpected<Refused> invalidBody(const Error& error) {
  return Refuse(Refusal::kInvalidBody, error.message());
}

// A mismatch refusal when a checksum was sent and differs (exactly, case included) from the
// digest of the canonical text; nullopt when the rows may be written.
std::optional<Refused> checksumMismatch(const std::string& received,
                                        const std::string& canonicalText) {
  if (received.empty()) return std::nullopt;
  const std::string computed = crypto::Sha256Hex(canonicalText);
  if (received == computed) return std::nullopt;
  return Refused{Refusal::kChecksumMismatch, "expected " + computed + ", got " + received};
}

net::Response inserted(size_t rows) {
  json::Writer w;
  w.BeginObject()
      .Member("inserted", static_cast<int64_t>(rows))
      .Member("success", true)
      .EndObject();
  return JSONResponse(status::ok, w.Take());
}

Outcome importPlayers(db::Database& db, const std::string& request) {
  auto body = DecodePlayersImport(request);
  if (!body) return invalidBody(body.error());
  if (!body->checksum.empty()) {
    if (auto refusal = checksumMismatch(body->checksum, CanonicalPlayersText(body->players))) {
      return Refuse(std::move(*refusal));
    }
  }
  static const std::vector<db::MigrationPlayerRow> kNoRows;
  const auto& rows = body->players ? *body->players : kNoRows;
  if (auto s = db.UpsertMigratedPlayers(rows); !s) {
    return Refuse(StoreFailed("Failed to insert players: ", s.error()));
  }
  return inserted(rows.size());
}

Outcome importLogs(db::Database& db, const std::string& request) {
  auto body = DecodeLogsImport(request);
  if (!body) return invalidBody(body.error());
  if (!body->checksum.empty()) {
    if (auto refusal = checksumMismatch(body->checksum, CanonicalLogsText(body->logs))) {
      return Refuse(std::move(*refusal));
    }
  }
  static const std::vector<db::MigrationLogRow> kNoRows;
  const auto& rows = body->logs ? *body->logs : kNoRows;
  if (auto s = db.UpsertMigratedLogs(rows); !s) {
    return Refuse(StoreFailed("Failed to insert logs: ", s.error()));
  }
  return inserted(rows.size());
}

Outcome importSamples(db::Database& db, const std::string& request) {
  auto body = DecodeSamplesImport(request);
  if (!body) return invalidBody(body.error());
  // Each sample in its own transaction: those stored before a failure stay stored.
  for (const auto& sample : body->uptime) {
    if (auto s = db.InsertUptimeSample(sample); !s) {
      return Refuse(StoreFailed("Failed to insert uptime sample: ", s.error()));
    }
  }
  for (const auto& sample : body->playerCount) {
    if (auto s = db.InsertPlayerCountSample(sample); !s) {
      return Refuse(StoreFailed("Failed to insert player count sample: ", s.error()));
    }
  }
  json::Writer w;
  w.BeginObject()
      .Member("inserted_player_count", static_cast<int64_t>(body->playerCount.size()))
      .Member("inserted_uptime", static_cast<int64_t>(body->uptime.size()))
      .Member("success", true)
      .EndObject();
  return JSONResponse(status::ok, w.Take());
}

Outcome cleanup(db::Database& db, const std::string& request) {
  auto body = DecodeCleanup(request);
  if (!body) return invalidBody(body.error());
  if (auto s = db.CleanupOldData(body->cutoffDate); !s) {
    return Refuse(StoreFailed("Failed to cleanup data: ", s.error()));
  }
  json::Writer w;
  w.BeginObject()
      .Member("cutoff", body->cutoffDate)
      .Member("message", "Old data cleaned up successfully")
      .Member("success", true)
      .EndObject();
  return JSONResponse(status::ok, w.Take());
}

// Decoding and checksums of large imports are work too: all of it runs on a store worker.
// (Awaited calls are named first: g++ 12 mishandles temporaries inside co_await.)
EdgeService::Step runOnStoreWorker(util::WorkerPool& pool, const net::Request& req,
                                   Outcome (*step)(db::Database&, const std::string&),
                                   db::Database& db) {
  auto job = pool.Run([&] { return step(db, req.body()); });
  co_return co_await std::move(job);
}

}  // namespace

EdgeService::Step EdgeService::handleBatchPlayers(net::Request& req) {
  return runOnStoreWorker(*edgeStoreWork, req, importPlayers, db);
}

EdgeService::Step EdgeService::handleBatchLogs(net::Request& req) {
  return runOnStoreWorker(*edgeStoreWork, req, importLogs, db);
}

EdgeService::Step EdgeService::handleBatchSamples(net::Request& req) {
  return runOnStoreWorker(*edgeStoreWork, req, importSamples, db);
}

EdgeService::Step EdgeService::handleCleanup(net::Request& req) {
  return runOnStoreWorker(*edgeStoreWork, req, cleanup, db);
}

}  // namespace zeve::edge_api
