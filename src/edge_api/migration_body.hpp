// The request bodies of the import and clean-up routes: decoding (one JSON value, member names
// exact or else case-insensitive, wrong types invalid, invalid UTF-8 in texts read as U+FFFD)
// and the canonical text of imported rows that their checksum covers.
#pragma once

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "util/error.hpp"

namespace zeve::edge_api {

struct PlayersImportBody {
  std::optional<std::vector<db::MigrationPlayerRow>> players;  // nullopt: absent or null
  std::string checksum;
};

struct LogsImportBody {
  std::optional<std::vector<db::MigrationLogRow>> logs;  // nullopt: absent or null
  std::string checksum;
};

struct SamplesImportBody {
  std::vector<boost::json::object> uptime;
  std::vector<boost::json::object> playerCount;
};

struct CleanupBody {
  std::string cutoffDate;
};

// The error is the decoder's description of the problem.
Result<PlayersImportBody> DecodePlayersImport(std::string_view body);
Result<LogsImportBody> DecodeLogsImport(std::string_view body);
Result<SamplesImportBody> DecodeSamplesImport(std::string_view body);
Result<CleanupBody> DecodeCleanup(std::string_view body);

// Compact JSON of the decoded rows: every key of the row type in field order, nullable fields
// absent or null as null; "null" for an absent list.
std::string CanonicalPlayersText(const std::optional<std::vector<db::MigrationPlayerRow>>& rows);
std::string CanonicalLogsText(const std::optional<std::vector<db::MigrationLogRow>>& rows);

}  // namespace zeve::edge_api
