// A page per game server on the metrics listener: its latest logs as they arrive (newest first,
// with the edge API's filters and paging) and its players (newest join first), read from the
// store as the edge API reads them. Read-only and local: what an operator opens when the backend
// is out of reach.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "net/router.hpp"
#include "util/error.hpp"

namespace zeve::status {

inline constexpr std::string_view kServerPagePath = "/server";            // ?id=<server id>
inline constexpr std::string_view kServerLogsPath = "/server/logs.json";  // + page, take, filters
inline constexpr std::string_view kServerPlayersPath = "/server/players.json";  // + page, take

// The page and its two JSON routes. Store reads run on a thread of their own, never on the
// listener's I/O thread. db must outlive the router. Each route answers only the Hosts the
// listener answers (allowedHosts beside address literals and localhost).
Status AddServerPageRoutes(net::Router& router, db::Database& db,
                           const std::vector<std::string>& allowedHosts);

// The page: one self-contained HTML document that fetches the two JSON routes.
std::string_view ServerPageHTML();

}  // namespace zeve::status
