// Turning store listing rows into the JSON objects of the players and logs replies.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "config/environment.hpp"
#include "db/records.hpp"

namespace zeve::edge_api {

// The avatar of a row by its game: for "GMOD" the 64-bit Steam id whose profile picture to look
// up (none when the external id is no Steam id), for "MC" the Minecraft address, for any other
// game nothing.
struct AvatarChoice {
  std::optional<std::string> url;
  std::string steamId64;  // non-empty: look the profile up
};
AvatarChoice chooseAvatar(const db::PlayerRow& row, const config::EnvironmentConfig& services);

// A JSON array of player objects (keys sorted), one per row in the rows' order; "[]" when empty.
// GMOD rows may wait on the Steam lookup, one row after another. services: the avatar services'
// addresses.
boost::asio::awaitable<std::string> buildPlayersPayload(
    const std::vector<db::PlayerRow>& rows, const config::EnvironmentConfig& services);

// A JSON array of log objects (keys sorted), one per row in the rows' order; "[]" when empty.
std::string buildLogsPayload(const std::vector<db::LogRow>& rows);

}  // namespace zeve::edge_api
