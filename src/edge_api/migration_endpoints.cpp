// The migration and maintenance endpoints: imports of players, logs and samples (the row imports
// checked against their checksum before anything is written) and the deletion of old logs.
#include <utility>

#include "api/response.hpp"
#include "crypto/sha256.hpp"
#include "edge_api/migration_body.hpp"
#include "edge_api/service.hpp"
#include "util/json_writer.hpp"

namespace zeve::edge_api {

using api::DatabaseError;
using api::ErrorResponse;
using api::JSONResponse;
using api::MethodNotAllowed;

namespace {

using net::http::status;
using net::http::verb;

net::Response invalidBody(const Error& error) {
  return ErrorResponse(status::bad_request, "INVALID_JSON",
                       "Invalid request body: " + error.message());
}

// A mismatch reply when a checksum was sent and differs (exactly, case included) from the
// digest of the canonical text; nullopt when the rows may be written.
std::optional<net::Response> checksumMismatch(const std::string& received,
                                              const std::string& canonicalText) {
  if (received.empty()) return std::nullopt;
  const std::string computed = crypto::Sha256Hex(canonicalText);
  if (received == computed) return std::nullopt;
  return ErrorResponse(status::bad_request, "CHECKSUM_MISMATCH",
                       "Checksum mismatch: expected " + computed + ", got " + received);
}

net::Response inserted(size_t rows) {
  json::Writer w;
  w.BeginObject()
      .Member("inserted", static_cast<int64_t>(rows))
      .Member("success", true)
      .EndObject();
  return JSONResponse(status::ok, w.Take());
}

net::Response importPlayers(db::Database& db, const std::string& request) {
  auto body = DecodePlayersImport(request);
  if (!body) return invalidBody(body.error());
  if (!body->checksum.empty()) {
    if (auto refusal = checksumMismatch(body->checksum, CanonicalPlayersText(body->players))) {
      return std::move(*refusal);
    }
  }
  static const std::vector<db::MigrationPlayerRow> kNoRows;
  const auto& rows = body->players ? *body->players : kNoRows;
  if (auto s = db.UpsertMigratedPlayers(rows); !s) {
    return DatabaseError("Failed to insert players: ", s.error());
  }
  return inserted(rows.size());
}

net::Response importLogs(db::Database& db, const std::string& request) {
  auto body = DecodeLogsImport(request);
  if (!body) return invalidBody(body.error());
  if (!body->checksum.empty()) {
    if (auto refusal = checksumMismatch(body->checksum, CanonicalLogsText(body->logs))) {
      return std::move(*refusal);
    }
  }
  static const std::vector<db::MigrationLogRow> kNoRows;
  const auto& rows = body->logs ? *body->logs : kNoRows;
  if (auto s = db.UpsertMigratedLogs(rows); !s) {
    return DatabaseError("Failed to insert logs: ", s.error());
  }
  return inserted(rows.size());
}

net::Response importSamples(db::Database& db, const std::string& request) {
  auto body = DecodeSamplesImport(request);
  if (!body) return invalidBody(body.error());
  // Each sample in its own transaction: those stored before a failure stay stored.
  for (const auto& sample : body->uptime) {
    if (auto s = db.InsertUptimeSample(sample); !s) {
      return DatabaseError("Failed to insert uptime sample: ", s.error());
    }
  }
  for (const auto& sample : body->playerCount) {
    if (auto s = db.InsertPlayerCountSample(sample); !s) {
      return DatabaseError("Failed to insert player count sample: ", s.error());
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

net::Response cleanup(db::Database& db, const std::string& request) {
  auto body = DecodeCleanup(request);
  if (!body) return invalidBody(body.error());
  if (auto s = db.CleanupOldData(body->cutoffDate); !s) {
    return DatabaseError("Failed to cleanup data: ", s.error());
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
EdgeService::Reply runOnStoreWorker(util::WorkerPool& pool, const net::Request& req,
                                    net::Response (*step)(db::Database&, const std::string&),
                                    db::Database& db) {
  if (req.method() != verb::post) co_return MethodNotAllowed("POST");
  auto job = pool.Run([&] { return step(db, req.body()); });
  co_return co_await std::move(job);
}

}  // namespace

EdgeService::Reply EdgeService::handleBatchPlayers(net::Request& req) {
  return runOnStoreWorker(*edgeStoreWork, req, importPlayers, db);
}

EdgeService::Reply EdgeService::handleBatchLogs(net::Request& req) {
  return runOnStoreWorker(*edgeStoreWork, req, importLogs, db);
}

EdgeService::Reply EdgeService::handleBatchSamples(net::Request& req) {
  return runOnStoreWorker(*edgeStoreWork, req, importSamples, db);
}

EdgeService::Reply EdgeService::handleCleanup(net::Request& req) {
  return runOnStoreWorker(*edgeStoreWork, req, cleanup, db);
}

}  // namespace zeve::edge_api
