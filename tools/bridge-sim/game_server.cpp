/*
 * Builds the JSON calls that a simulated game server would make and keeps the little state they
 * share: which player slots are online, how many that is, and a running log number. The
 * call-building methods draw from the server's own random engine, write one JSON object and return
 * it with its path, ready to be posted. Delta is the only one that changes who is online, and
 * Heartbeat reports the resulting count, so bodies agree when sent in the order they were built.
 * There is no locking here, so one server must be used from one thread at a time.
 */
#include "game_server.hpp"

#include <array>
#include <ctime>

#include "util/json_writer.hpp"

namespace zeve::bridgesim {
namespace {

constexpr std::array kMaps = {"gm_construct", "gm_flatgrass", "rp_downtown_v4", "ttt_minecraft_b5"};
constexpr std::array kNames = {"Alyx",  "Barney",     "Kleiner", "Mossman",
                               "Breen", "Vortigaunt", "Grigori", "Odessa"};
// Delta reads the pair by position: index 0 is the country name, index 1 its code.
constexpr std::array kCountries = {std::array{"Germany", "DE"}, std::array{"France", "FR"},
                                   std::array{"United States", "US"}, std::array{"Brazil", "BR"},
                                   std::array{"Poland", "PL"}};
// Paired by position with kModules: Log and Categories use one index for both arrays, so they must
// keep the same length and order.
constexpr std::array kCategories = {"Chat", "Admin", "Combat", "Economy", "Connections"};
constexpr std::array kModules = {"general", "ulx", "damage", "darkrp", "session"};
// Repeating "info" weights the draw: three in five lines are info, one in five warn and one in
// five error.
constexpr std::array kLevels = {"info", "info", "info", "warn", "error"};
constexpr std::array kWeapons = {"weapon_crowbar", "weapon_pistol", "weapon_smg1", "weapon_ar2",
                                 "weapon_shotgun"};
constexpr std::array kWords = {"the",  "player",   "spawned", "a",       "prop",
                               "near", "spawn",    "and",     "said",    "hello",
                               "to",   "everyone", "while",   "holding", "crowbar"};

// Returns a reference into the array, so the array must outlive its use. An empty array would mean
// a remainder by zero.
template <typename T, size_t N>
const T& pick(std::mt19937_64& rng, const std::array<T, N>& items) {
  return items[rng() % N];
}

int64_t unixNow() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

std::string_view CallKindName(CallKind kind) {
  switch (kind) {
    case CallKind::kHeartbeat:
      return "heartbeat";
    case CallKind::kDelta:
      return "delta";
    case CallKind::kLog:
      return "log";
    case CallKind::kCategories:
      return "categories";
  }
  return "?";
}

// Needs at least one player, because Delta and Log take a remainder by the number of slots.
// Everyone starts offline. The same seed and the same order of calls give the same random draws.
SimServer::SimServer(std::string id, int players, uint64_t seed)
    : id_(std::move(id)), rng_(seed), isOnline_(static_cast<size_t>(players), false) {}

std::string SimServer::playerId(int index) const {
  // The id depends on the index alone, so a leave names the same player as the earlier join. Index
  // 7 gives "STEAM_0:1:100007".
  return "STEAM_0:" + std::to_string(index % 2) + ":" + std::to_string(100000 + index);
}

SimCall SimServer::Heartbeat() {
  json::Writer w;
  w.BeginObject();
  w.Member("serverId", id_);
  w.Member("addon", "zeve-bridge-sim/1.0");
  w.Member("playerCount", static_cast<int64_t>(online_));
  w.Member("maxPlayers", static_cast<int64_t>(isOnline_.size()));
  w.Member("mapName", pick(rng_, kMaps));
  w.Member("gameVersion", "2024.06.28");
  w.EndObject();
  return {CallKind::kHeartbeat, "/v1/bridge/heartbeat", w.Take(), {}};
}

SimCall SimServer::Delta() {
  const int total = static_cast<int>(isOnline_.size());
  // Leave with the share of players online, so the server settles around half full.
  const bool leave =
      online_ > 0 && static_cast<int>(rng_() % static_cast<uint64_t>(total)) < online_;
  // Starts at a random slot and steps on, wrapping round, until it finds one in the wanted state.
  // Such a slot exists: a leave needs online_ > 0, and with all slots taken the draw is below
  // online_, so a leave is chosen. With 20 of 50 online, a leave has a 40% chance.
  int index = static_cast<int>(rng_() % static_cast<uint64_t>(total));
  while (isOnline_[static_cast<size_t>(index)] != leave) index = (index + 1) % total;
  // The flag and the counter must change together, since online_ stands for the number of true
  // flags.
  isOnline_[static_cast<size_t>(index)] = !leave;
  online_ += leave ? -1 : 1;

  json::Writer w;
  w.BeginObject();
  w.Member("serverId", id_);
  if (leave) {
    w.Key("left").BeginArray().String(playerId(index)).EndArray();
  } else {
    const auto& country = pick(rng_, kCountries);
    w.Key("joined").BeginArray().BeginObject();
    w.Member("externalId", playerId(index));
    w.Member("name", std::string(pick(rng_, kNames)) + std::to_string(index));
    w.Member("isVpn", rng_() % 20 == 0);
    w.Member("country", country[0]);
    w.Member("countryCode", country[1]);
    w.Member("isp", "Simulated ISP " + std::to_string(index % 7));
    w.EndObject().EndArray();
  }
  w.EndObject();
  return {CallKind::kDelta, "/v1/bridge/players/delta", w.Take(), {}};
}

SimCall SimServer::Log() {
  // One draw selects both the category and its module, so a log line matches what Categories
  // announces.
  const size_t category = rng_() % kCategories.size();
  const int actor = static_cast<int>(rng_() % isOnline_.size());
  // A message of varying length: bodies come out between about 0.5 and 1 KB.
  std::string message = "[" + std::to_string(++logSeq_) + "]";
  // Gives 8 to 67 words.
  const size_t words = 8 + rng_() % 60;
  for (size_t i = 0; i < words; ++i) {
    message += ' ';
    message += pick(rng_, kWords);
  }

  json::Writer w;
  w.BeginObject();
  w.Member("serverId", id_);
  w.Member("addon", "zeve-bridge-sim/1.0");
  w.Member("module", "");
  w.Key("ts").Int(unixNow());
  w.Key("extra").BeginObject();
  w.Member("message", message);
  w.Member("level", pick(rng_, kLevels));
  w.Member("category", kCategories[category]);
  w.Member("module", kModules[category]);
  w.Member("steamId", playerId(actor));
  w.Member("name", std::string(pick(rng_, kNames)) + std::to_string(actor));
  w.Member("weapon", pick(rng_, kWeapons));
  w.Key("pos").BeginArray();
  // Coordinates run from -2000.00 to 1999.99 in steps of 0.01.
  for (int i = 0; i < 3; ++i) w.Double(static_cast<double>(rng_() % 400000) / 100.0 - 2000.0);
  w.EndArray();
  w.Key("health").Int(static_cast<int64_t>(rng_() % 101));
  w.EndObject();
  w.Key("meta").BeginObject();
  w.Member("source", "bridge-sim");
  w.Member("map", pick(rng_, kMaps));
  w.Key("tick").Int(static_cast<int64_t>(logSeq_ * 66));
  w.EndObject();
  w.EndObject();
  // The tag repeats the number already put at the start of the message, so logSeq_ must not change
  // in between. The first line of "gmod-sim-1" is tagged "gmod-sim-1 [1]".
  return {CallKind::kLog, "/v1/bridge/logs", w.Take(), id_ + " [" + std::to_string(logSeq_) + "]"};
}

SimCall SimServer::Categories() {
  const size_t category = rng_() % kCategories.size();
  json::Writer w;
  w.BeginObject();
  w.Member("serverId", id_);
  w.Member("addon", "zeve-bridge-sim/1.0");
  w.Member("category", kCategories[category]);
  w.Member("module", kModules[category]);
  w.Key("ts").Int(unixNow());
  w.EndObject();
  return {CallKind::kCategories, "/v1/bridge/logs/categories", w.Take(), {}};
}

}  // namespace zeve::bridgesim
