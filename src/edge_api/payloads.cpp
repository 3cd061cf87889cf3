#include "edge_api/payloads.hpp"

#include "edge_api/avatar.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace zeve::edge_api {
namespace {

constexpr int64_t kMinecraftAvatarSize = 64;

// Text, or null when empty.
void textOrNull(json::Writer& w, std::string_view key, const std::string& value) {
  w.Key(key);
  if (value.empty()) {
    w.Null();
  } else {
    w.String(value);
  }
}

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

AvatarChoice chooseAvatar(const db::PlayerRow& row, const config::EnvironmentConfig& services) {
  const std::string game = upperAscii(text::TrimSpace(row.Game));
  if (game == "GMOD") return AvatarChoice{std::nullopt, toSteamId64(row.ExternalId)};
  if (game == "MC") {
    std::string_view name = text::TrimSpace(row.LastKnownName);
    if (name.empty()) name = text::TrimSpace(row.ExternalId);
    return AvatarChoice{getMinecraftAvatarUrl(services.MinecraftAvatarUrl, name, kMinecraftAvatarSize), {}};
  }
  return {};
}

boost::asio::awaitable<std::string> buildPlayersPayload(
    const std::vector<db::PlayerRow>& rows, const config::EnvironmentConfig& services) {
  json::Writer w;
  w.Reserve(rows.size() * 512 + 2);
  w.BeginArray();
  for (const db::PlayerRow& row : rows) {
    AvatarChoice avatar = chooseAvatar(row, services);
    // Only Steam players wait on a lookup; the others need no suspension.
    if (!avatar.steamId64.empty()) {
      std::string url = co_await getSteamAvatarUrlCached(services.SteamCommunityUrl,
                                                       std::move(avatar.steamId64));
      if (!url.empty()) avatar.url = std::move(url);
    }
    w.BeginObject();
    w.Key("avatarUrl");
    if (avatar.url) {
      w.String(*avatar.url);
    } else {
      w.Null();
    }
    textOrNull(w, "country", row.Country);
    textOrNull(w, "countryCode", row.CountryCode);
    w.Member("externalId", row.ExternalId);
    w.Member("firstJoinedAt", row.FirstJoinedAt);
    w.Member("isVpn", row.IsVpn != 0);
    textOrNull(w, "isp", row.ISP);
    w.Member("joinCount", row.JoinCount);
    w.Member("lastJoinedAt", row.LastJoinedAt);
    textOrNull(w, "lastLeftAt", row.LastLeftAt);
    w.Member("lastSeenAt", row.ServerLastSeenAt);
    w.Key("lastSessionSeconds").Null();
    textOrNull(w, "name", row.LastKnownName);
    w.Member("playerId", row.PlayerId);
    w.Member("totalPlaySeconds", row.TotalPlaySeconds);
    w.EndObject();
  }
  w.EndArray();
  co_return w.Take();
}

std::string buildLogsPayload(const std::vector<db::LogRow>& rows) {
  json::Writer w;
  w.Reserve(rows.size() * 384 + 2);
  w.BeginArray();
  for (const db::LogRow& row : rows) {
    w.BeginObject();
    textOrNull(w, "actorExternalId", row.ActorExternalId);
    textOrNull(w, "addon", row.Addon);
    w.Member("category", row.Category);
    w.Member("id", row.Id);
    textOrNull(w, "level", row.Level);
    w.Member("loggedAt", row.LoggedAt);
    textOrNull(w, "message", row.Message);
    w.Member("module", row.Module);
    textOrNull(w, "moduleKey", row.ModuleKey);
    textOrNull(w, "source", row.Source);
    w.EndObject();
  }
  w.EndArray();
  return w.Take();
}

}  // namespace zeve::edge_api
