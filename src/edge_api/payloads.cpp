/*
 * Renders store rows as JSON text. Each row type has one object writer, which the array builders
 * call per row in the order given, so every listing shows the same members in the same places. For
 * the edge form, buildPlayersPayload first asks chooseAvatar for a finished address or a Steam id,
 * awaits the lookup for an id, and only then writes the object. PageJSON wraps an array that was
 * already rendered.
 */
#include "edge_api/payloads.hpp"

#include "edge_api/avatar.hpp"
#include "util/text.hpp"

namespace zeve::edge_api {
namespace {

constexpr int64_t kMinecraftAvatarSize = 64;

// Text, or null when empty.
void textOrNull(json::Writer& w, std::string_view key, std::string_view value) {
  w.Key(key);
  if (value.empty()) {
    w.Null();
  } else {
    w.String(value);
  }
}

// Changes only a to z, whatever the locale; other bytes, UTF-8 sequences included, pass through as
// they are.
std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

AvatarChoice chooseAvatar(const db::PlayerRow& row, const config::EnvironmentConfig& services) {
  // Trimmed and upper-cased, so a stored " gmod " still matches "GMOD".
  const std::string game = upperAscii(text::TrimSpace(row.Game));
  if (game == "GMOD") return AvatarChoice{std::nullopt, toSteamId64(row.ExternalId)};
  if (game == "MC") {
    std::string_view name = text::TrimSpace(row.LastKnownName);
    // A player without a known name is shown by external id instead; both views point into row,
    // which outlives this call.
    if (name.empty()) name = text::TrimSpace(row.ExternalId);
    return AvatarChoice{getMinecraftAvatarUrl(services.MinecraftAvatarUrl, name, kMinecraftAvatarSize), {}};
  }
  return {};
}

void WritePlayerObject(json::Writer& w, const db::PlayerRow& row, PlayerForm form,
                       const std::optional<std::string>& avatarUrl) {
  // Members only the edge form has are written between the shared ones, not appended, so that both
  // forms stay in key order. A new member belongs at its alphabetical place.
  const bool edge = form == PlayerForm::kEdge;
  w.BeginObject();
  if (edge) {
    w.Key("avatarUrl");
    if (avatarUrl) {
      w.String(*avatarUrl);
    } else {
      w.Null();
    }
  }
  textOrNull(w, "country", row.Country);
  if (edge) textOrNull(w, "countryCode", row.CountryCode);
  // Unlike the textOrNull members, an empty external id is written as "" and not as null.
  w.Member("externalId", row.ExternalId);
  w.Member("firstJoinedAt", row.FirstJoinedAt);
  w.Member("isVpn", row.IsVpn != 0);
  if (edge) textOrNull(w, "isp", row.ISP);
  w.Member("joinCount", row.JoinCount);
  w.Member("lastJoinedAt", row.LastJoinedAt);
  textOrNull(w, "lastLeftAt", row.LastLeftAt);
  if (edge) {
    w.Member("lastSeenAt", row.ServerLastSeenAt);
    // The edge form carries this key in every object, but no field of the row feeds it, so the
    // value is constantly null.
    w.Key("lastSessionSeconds").Null();
  }
  textOrNull(w, "name", row.LastKnownName);
  w.Member("playerId", row.PlayerId);
  w.Member("totalPlaySeconds", row.TotalPlaySeconds);
  w.EndObject();
}

// A coroutine holding references: rows and services must stay alive until the awaited result is
// there.
boost::asio::awaitable<std::string> buildPlayersPayload(
    const std::vector<db::PlayerRow>& rows, const config::EnvironmentConfig& services) {
  json::Writer w;
  // An estimate to avoid regrowth: 512 bytes a row plus the two brackets, so 50 rows reserve
  // 25,602 bytes.
  w.Reserve(rows.size() * 512 + 2);
  w.BeginArray();
  for (const db::PlayerRow& row : rows) {
    AvatarChoice avatar = chooseAvatar(row, services);
    // Only Steam players wait on a lookup; the others need no suspension.
    if (!avatar.steamId64.empty()) {
      std::string url = co_await getSteamAvatarUrlCached(services.SteamCommunityUrl,
                                                       std::move(avatar.steamId64));
      // An empty answer leaves url unset, which writes avatarUrl as null rather than "".
      if (!url.empty()) avatar.url = std::move(url);
    }
    WritePlayerObject(w, row, PlayerForm::kEdge, avatar.url);
  }
  w.EndArray();
  co_return w.Take();
}

std::string LocalPlayersPayload(const std::vector<db::PlayerRow>& rows) {
  json::Writer w;
  w.BeginArray();
  for (const db::PlayerRow& row : rows) WritePlayerObject(w, row, PlayerForm::kLocal);
  w.EndArray();
  return w.Take();
}

// The result holds views into row and must not outlive it. extraData and serverId stay unset, so
// listings leave out both keys.
LogMembers MembersOf(const db::LogRow& row) {
  return LogMembers{row.ActorExternalId, row.Addon,   row.Category, row.Id,        row.Level,
                    row.LoggedAt,        row.Message, row.Module,   row.ModuleKey, row.Source};
}

void WriteLogObject(json::Writer& w, const LogMembers& log) {
  w.BeginObject();
  textOrNull(w, "actorExternalId", log.actorExternalId);
  textOrNull(w, "addon", log.addon);
  w.Member("category", log.category);
  // Two cases differ here: an unset pointer drops the key, while a pointer to an empty text writes
  // the key with null.
  if (log.extraData != nullptr) textOrNull(w, "extraData", *log.extraData);
  w.Member("id", log.id);
  textOrNull(w, "level", log.level);
  w.Member("loggedAt", log.loggedAt);
  textOrNull(w, "message", log.message);
  w.Member("module", log.module);
  textOrNull(w, "moduleKey", log.moduleKey);
  if (log.serverId != nullptr) w.Member("serverId", *log.serverId);
  textOrNull(w, "source", log.source);
  w.EndObject();
}

std::string buildLogsPayload(const std::vector<db::LogRow>& rows) {
  json::Writer w;
  w.Reserve(rows.size() * 384 + 2);
  w.BeginArray();
  for (const db::LogRow& row : rows) WriteLogObject(w, MembersOf(row));
  w.EndArray();
  return w.Take();
}

std::string PageJSON(const Page& p) {
  json::Writer w;
  w.Reserve(p.items.size() + p.serverId.size() + 96);
  // Raw puts the items in unescaped, so they must already be a complete JSON array.
  w.BeginObject().Member("hasMore", p.hasMore).Key("items").Raw(p.items);
  // The key is either true or missing, never false.
  if (p.withLogsEnabled) w.Member("logsEnabled", true);
  w.Key("nextPage");
  if (p.hasMore) {
    // Page 3 with more rows behind it gives nextPage 4.
    w.Int(p.page + 1);
  } else {
    w.Null();
  }
  w.Member("page", p.page).Member("serverId", p.serverId).Member("take", p.take).EndObject();
  return w.Take();
}

}  // namespace zeve::edge_api
