// Turning store listing rows into the JSON objects of the players and logs replies.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "db/log_listing.hpp"
#include "db/player_listing.hpp"

namespace zeve::api {

// The avatar address of a row by its game: Steam profile picture for "GMOD", the Minecraft
// address for "MC", none for any other game or when the lookup finds nothing.
boost::asio::awaitable<std::optional<std::string>> avatarUrlFor(const db::PlayerRow& row);

// A JSON array of player objects (keys sorted), one per row in the rows' order; "[]" when empty.
// GMOD rows may wait on the Steam lookup, one row after another.
boost::asio::awaitable<std::string> buildPlayersPayload(const std::vector<db::PlayerRow>& rows);

// A JSON array of log objects (keys sorted), one per row in the rows' order; "[]" when empty.
std::string buildLogsPayload(const std::vector<db::LogRow>& rows);

}  // namespace zeve::api
