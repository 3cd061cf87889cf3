// Turning store listing rows into the JSON objects of the players and logs replies, and the paged
// reply around them. The server page and the log export write the same objects through here.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/environment.hpp"
#include "db/records.hpp"
#include "util/json_writer.hpp"

namespace zeve::edge_api {

// The avatar of a row by its game: for "GMOD" the 64-bit Steam id whose profile picture to look
// up (none when the external id is no Steam id), for "MC" the Minecraft address, for any other
// game nothing.
struct AvatarChoice {
  std::optional<std::string> url;
  std::string steamId64;  // non-empty: look the profile up
};
AvatarChoice chooseAvatar(const db::PlayerRow& row, const config::EnvironmentConfig& services);

// Which members a player object has: the edge API's all, or the server page's local subset (no
// avatar, country code, ISP, last seen or last session).
enum class PlayerForm : bool { kEdge, kLocal };

// One player object, keys sorted; avatarUrl is the edge form's (null when unset).
void WritePlayerObject(json::Writer& w, const db::PlayerRow& row, PlayerForm form,
                       const std::optional<std::string>& avatarUrl = std::nullopt);

// A JSON array of player objects (keys sorted), one per row in the rows' order; "[]" when empty.
// GMOD rows may wait on the Steam lookup, one row after another. services: the avatar services'
// addresses.
boost::asio::awaitable<std::string> buildPlayersPayload(
    const std::vector<db::PlayerRow>& rows, const config::EnvironmentConfig& services);
// The same in the local form, without lookups.
std::string LocalPlayersPayload(const std::vector<db::PlayerRow>& rows);

// The members of one log object. An export line adds the extra data and the server id.
struct LogMembers {
  std::string_view actorExternalId, addon, category, id, level, loggedAt, message, module,
      moduleKey, source;
  const std::string* extraData = nullptr;  // written when set
  const std::string* serverId = nullptr;   // written when set
};
LogMembers MembersOf(const db::LogRow& row);

// One log object, keys sorted; empty texts other than category, id, loggedAt, module and
// serverId are null.
void WriteLogObject(json::Writer& w, const LogMembers& log);

// A JSON array of log objects (keys sorted), one per row in the rows' order; "[]" when empty.
std::string buildLogsPayload(const std::vector<db::LogRow>& rows);

// A listing asks for one row more than its page: true when there is one (another page follows),
// and it is dropped.
template <typename Row>
bool TrimToPage(std::vector<Row>& rows, int64_t take) {
  const bool hasMore = static_cast<int64_t>(rows.size()) > take;
  if (hasMore) rows.resize(static_cast<size_t>(take));
  return hasMore;
}

// A page of items: hasMore, items, logsEnabled (only when asked), nextPage (null on the last
// page), page, serverId, take.
struct Page {
  std::string_view items;  // a JSON array
  bool hasMore = false;
  int64_t page = 1;
  std::string_view serverId;
  int64_t take = 0;
  bool withLogsEnabled = false;
};
std::string PageJSON(const Page& page);

}  // namespace zeve::edge_api
