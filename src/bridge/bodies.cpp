/*
 * Turns the JSON bodies of four bridge calls into typed inputs: heartbeat, players delta, log
 * entry and log category. Each reader passes the body through readObject, which applies the size
 * limit, parses the text and demands an object, then reads the members one after another and stops
 * at the first error. A JSON null body is no error and gives an input with its default values. The
 * readers share no state, and a failed read returns the error alone, without a half-filled input.
 */
#include "bridge/bodies.hpp"

#include <cmath>

#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace zeve::bridge {
namespace {

// Used for the size, shape and range errors found here. Errors from json::ParseFirst and the
// json::Read functions do not pass through it and are handed on as they came.
std::unexpected<Error> invalid(std::string message) {
  return Fail(std::move(message), errc::kInvalid);
}

// The default case covers the signed, unsigned and double kinds, which the messages all call
// "number".
std::string kindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::null:
      return "null";
    default:
      return "number";
  }
}

// The top-level object of a body within its limit; nullopt for a JSON null body.
Result<std::optional<boost::json::object>> readObject(std::string_view body, size_t limit,
                                                      std::string_view record) {
  // Measured in bytes before parsing, so an oversized body costs no parse. A body of exactly the
  // limit is accepted.
  if (body.size() > limit) return invalid(std::string(kBodyTooLargeMessage));
  auto value = json::ParseFirst(body);
  if (!value) return Fail(value.error());
  // The Result carries a failure and the empty optional carries null, so the readers test the two
  // separately.
  if (value->is_null()) return std::optional<boost::json::object>();
  if (!value->is_object()) {
    // For the heartbeat, the body "[1]" gives "json: cannot unmarshal array into the heartbeat".
    return invalid("json: cannot unmarshal " + kindName(*value) + " into " + std::string(record));
  }
  return std::optional<boost::json::object>(std::move(value->get_object()));
}

// A number too large for a double (1e400) cannot be kept as a value.
bool finiteNumbers(const boost::json::value& v) {
  // Walks arrays and objects recursively and stops at the first double that is not finite;
  // integers, strings, bools and null pass.
  switch (v.kind()) {
    case boost::json::kind::double_:
      return std::isfinite(v.get_double());
    case boost::json::kind::array:
      for (const auto& e : v.get_array()) {
        if (!finiteNumbers(e)) return false;
      }
      return true;
    case boost::json::kind::object:
      for (const auto& kv : v.get_object()) {
        if (!finiteNumbers(kv.value())) return false;
      }
      return true;
    default:
      return true;
  }
}

// A free-form member: an object, or absent or null (left empty).
Status readFreeForm(boost::json::object& obj, std::string_view name, boost::json::object& out) {
  // The body is ours: the member is moved out rather than copied.
  auto* v = const_cast<boost::json::value*>(json::Find(obj, name));
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_object()) {
    return invalid("json: cannot unmarshal " + kindName(*v) + " into field " + std::string(name) +
                   " of type object");
  }
  // Checked before the move, so one bad number at any depth refuses the whole member and out stays
  // untouched.
  if (!finiteNumbers(*v)) {
    return invalid("json: number out of range in field " + std::string(name));
  }
  // This takes the content out of the parsed body, so a member can be read this way only once and
  // the body object must not be declared const.
  out = std::move(v->get_object());
  return {};
}

Status readPlayer(const boost::json::value& v, db::BridgePlayerInfo& out) {
  if (v.is_null()) return {};  // an empty entry, skipped by the store
  if (!v.is_object()) {
    return invalid("json: cannot unmarshal " + kindName(v) + " into field joined of type object");
  }
  const auto& obj = v.get_object();
  // A member of the wrong type ends the read at once; fields already filled stay in out, but the
  // top-level reader then discards the whole input.
  if (auto s = json::ReadString(obj, "externalId", out.ExternalId); !s) return s;
  if (auto s = json::ReadOptionalString(obj, "name", out.Name); !s) return s;
  if (auto s = json::ReadOptionalBool(obj, "isVpn", out.IsVpn); !s) return s;
  if (auto s = json::ReadOptionalString(obj, "country", out.Country); !s) return s;
  if (auto s = json::ReadOptionalString(obj, "countryCode", out.CountryCode); !s) return s;
  return json::ReadOptionalString(obj, "isp", out.ISP);
}

Status readJoined(const boost::json::object& obj, std::vector<db::BridgePlayerInfo>& out) {
  const auto* v = json::Find(obj, "joined");
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) {
    return invalid("json: cannot unmarshal " + kindName(*v) + " into field joined of type array");
  }
  // Sized up front so that each entry keeps its index in the array; a null entry stays
  // default-constructed instead of shifting the later ones.
  out.resize(v->get_array().size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (auto s = readPlayer(v->get_array()[i], out[i]); !s) return s;
  }
  return {};
}

Status readLeft(const boost::json::object& obj, std::vector<std::string>& out) {
  const auto* v = json::Find(obj, "left");
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) {
    return invalid("json: cannot unmarshal " + kindName(*v) + " into field left of type array");
  }
  out.reserve(v->get_array().size());
  // Positions are kept here too: ["a", null] gives two ids, the second one empty. Any other kind,
  // a number for example, refuses the whole body.
  for (const auto& e : v->get_array()) {
    if (e.is_null()) {
      out.emplace_back();  // an empty id, skipped by the store
    } else if (e.is_string()) {
      out.emplace_back(e.get_string());
    } else {
      return invalid("json: cannot unmarshal " + kindName(e) + " into field left of type string");
    }
  }
  return {};
}

// A log time outside the years 0 to 9999 can never be written to the store: such an entry is
// refused here rather than acknowledged and then dropped at its flush.
constexpr int64_t kFirstStorableSecond = -62167219200;  // 0000-01-01T00:00:00Z
// The end is exclusive: 253402300799, the last second of the year 9999, is accepted and
// 253402300800 is refused.
constexpr int64_t kEndStorableSecond = 253402300800;    // 10000-01-01T00:00:00Z

// An absent time passes. A present one is taken as seconds, so a present-day time in milliseconds
// such as 1700000000000 lies past the end and is refused.
Status checkLogTime(const std::optional<int64_t>& ts) {
  if (ts && (*ts < kFirstStorableSecond || *ts >= kEndStorableSecond)) {
    return invalid("json: ts out of range");
  }
  return {};
}

}  // namespace

Result<bridgeHeartbeatInput> ReadBridgeHeartbeat(std::string_view body) {
  auto obj = readObject(body, kHeartbeatBodyLimit, "the heartbeat");
  if (!obj) return Fail(obj.error());
  bridgeHeartbeatInput in;
  if (!*obj) return in;
  // The first star opens the Result and the second the optional; both were checked above, and
  // neither may be opened before that.
  const auto& o = **obj;
  if (auto s = json::ReadString(o, "serverId", in.serverId); !s) return Fail(s.error());
  if (auto s = json::ReadOptionalString(o, "addon", in.addon); !s) return Fail(s.error());
  if (auto s = json::ReadOptionalInt(o, "playerCount", in.playerCount); !s) return Fail(s.error());
  if (auto s = json::ReadOptionalInt(o, "maxPlayers", in.maxPlayers); !s) return Fail(s.error());
  if (auto s = json::ReadOptionalString(o, "mapName", in.mapName); !s) return Fail(s.error());
  if (auto s = json::ReadOptionalString(o, "gameVersion", in.gameVersion); !s) {
    return Fail(s.error());
  }
  return in;
}

Result<BridgePlayersDeltaInput> ReadBridgePlayersDelta(std::string_view body) {
  auto obj = readObject(body, kPlayersDeltaBodyLimit, "the players delta");
  if (!obj) return Fail(obj.error());
  BridgePlayersDeltaInput in;
  if (!*obj) return in;
  const auto& o = **obj;
  if (auto s = json::ReadString(o, "serverId", in.serverId); !s) return Fail(s.error());
  // Read before "left", so when both lists are malformed the error names "joined".
  if (auto s = readJoined(o, in.joined); !s) return Fail(s.error());
  if (auto s = readLeft(o, in.left); !s) return Fail(s.error());
  return in;
}

Result<BridgeLogEntryInput> ReadBridgeLogEntry(std::string_view body) {
  auto obj = readObject(body, kLogEntryBodyLimit, "the log entry");
  if (!obj) return Fail(obj.error());
  BridgeLogEntryInput in;
  if (!*obj) return in;
  // Not const, because readFreeForm moves "extra" and "meta" out of this object. It belongs to
  // this call alone, so nobody else sees it emptied.
  auto& o = **obj;
  if (auto s = json::ReadString(o, "serverId", in.serverId); !s) return Fail(s.error());
  if (auto s = json::ReadOptionalString(o, "addon", in.addon); !s) return Fail(s.error());
  if (auto s = json::ReadString(o, "module", in.module); !s) return Fail(s.error());
  if (auto s = json::ReadOptionalInt(o, "ts", in.ts); !s) return Fail(s.error());
  // Needs the value read just above, and refuses a bad time before the free-form members are
  // walked and moved.
  if (auto s = checkLogTime(in.ts); !s) return Fail(s.error());
  if (auto s = readFreeForm(o, "extra", in.extra); !s) return Fail(s.error());
  if (auto s = readFreeForm(o, "meta", in.meta); !s) return Fail(s.error());
  return in;
}

Result<BridgeLogCategoryInput> ReadBridgeLogCategory(std::string_view body) {
  auto obj = readObject(body, kLogCategoryBodyLimit, "the log category");
  if (!obj) return Fail(obj.error());
  BridgeLogCategoryInput in;
  if (!*obj) return in;
  // Not const for the same reason as in ReadBridgeLogEntry: "meta" is moved out of it at the end.
  auto& o = **obj;
  if (auto s = json::ReadString(o, "serverId", in.serverId); !s) return Fail(s.error());
  if (auto s = json::ReadOptionalString(o, "addon", in.addon); !s) return Fail(s.error());
  if (auto s = json::ReadString(o, "category", in.category); !s) return Fail(s.error());
  if (auto s = json::ReadString(o, "module", in.module); !s) return Fail(s.error());
  if (auto s = json::ReadOptionalInt(o, "ts", in.ts); !s) return Fail(s.error());
  if (auto s = readFreeForm(o, "meta", in.meta); !s) return Fail(s.error());
  return in;
}

}  // namespace zeve::bridge
