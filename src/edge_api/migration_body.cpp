/*
 * Turns request bodies into typed rows and writes those rows back as the canonical text. Each
 * Decode function parses the body into one object, passes its members through the read helpers and
 * returns the first error met. Texts are repaired while decoding, so the canonical text is built
 * from the repaired values and not from the bytes received. Nothing here compares a checksum; it
 * is only carried along for the caller. Key order, key names and the treatment of null in the
 * Canonical functions are part of what a checksum covers, so changing one changes the text of the
 * same rows.
 */
#include "edge_api/migration_body.hpp"

#include <boost/json/parser.hpp>

#include <exception>

#include "util/json_reader.hpp"
#include "util/json_writer.hpp"
#include "util/utf8.hpp"

namespace zeve::edge_api {
namespace {

namespace bj = boost::json;

std::unexpected<Error> invalid(std::string message) {
  return Fail(std::move(message), errc::kInvalid);
}

std::unexpected<Error> typeError(std::string_view name, std::string_view want) {
  return invalid("json: cannot unmarshal into field " + std::string(name) + " of type " +
                 std::string(want));
}

// Every byte that does not start a well-formed sequence becomes U+FFFD, so texts are valid
// UTF-8 from here on (in the store and in the canonical text alike).
void replaceInvalidUtf8(std::string& text) {
  size_t i = 0;
  while (i < text.size() && utf8::SequenceLength(text, i) != 0) i += utf8::SequenceLength(text, i);
  // A text that is well formed throughout leaves here without being copied.
  if (i == text.size()) return;
  std::string out(text, 0, i);
  while (i < text.size()) {
    if (size_t n = utf8::SequenceLength(text, i)) {
      out.append(text, i, n);
      i += n;
    } else {
      // The three bytes are U+FFFD in UTF-8. Only one input byte is skipped, so decoding picks up
      // again at the very next one: the bytes 61 FF 62 become 61 EF BF BD 62.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  text = std::move(out);
}

Status readText(const bj::object& obj, std::string_view name, std::string& out) {
  if (auto s = json::ReadString(obj, name, out); !s) return s;
  replaceInvalidUtf8(out);
  return {};
}

Status readOptionalText(const bj::object& obj, std::string_view name,
                        std::optional<std::string>& out) {
  if (auto s = json::ReadOptionalString(obj, name, out); !s) return s;
  if (out) replaceInvalidUtf8(*out);
  return {};
}

// The body's one JSON value; text after it is not read. Invalid UTF-8 inside texts is kept for
// replaceInvalidUtf8 rather than refused.
Result<bj::value> parseBody(std::string_view body) {
  try {
    bj::parse_options options;
    options.allow_invalid_utf8 = true;
    bj::parser p(bj::storage_ptr(), options);
    boost::system::error_code ec;
    // write_some stops after the first complete value, where write would report the extra text as
    // an error: {"checksum":"a"} tail is read as the object alone. A value cut short still sets
    // ec.
    p.write_some(body.data(), body.size(), ec);
    if (ec) {
      // An empty or all-blank body gets a message of its own in place of the parser's.
      if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return invalid("unexpected end of JSON input");
      }
      return invalid(ec.message());
    }
    return p.release();
  } catch (const std::exception& e) {
    // Exceptions, such as a failed allocation, become an ordinary invalid error too, so callers
    // handle one kind of failure.
    return invalid(e.what());
  }
}

// The top-level object; null reads as an empty body.
Result<bj::object> bodyObject(std::string_view body) {
  auto value = parseBody(body);
  if (!value) return Fail(std::move(value.error()));
  if (value->is_null()) return bj::object();
  if (!value->is_object())
    return invalid("json: cannot unmarshal into request body of type object");
  return std::move(value->get_object());
}

// Applies decodeRow to each element of the array member; nullopt when absent or null.
template <typename Row, typename DecodeRow>
Result<std::optional<std::vector<Row>>> readRows(const bj::object& obj, std::string_view name,
                                                 DecodeRow decodeRow) {
  const bj::value* member = json::Find(obj, name);
  // Kept apart from an empty array: a missing list is nullopt and later gives the text null, while
  // [] gives a list with no rows.
  if (member == nullptr || member->is_null()) return std::optional<std::vector<Row>>();
  if (!member->is_array()) return typeError(name, "array");
  std::vector<Row> rows;
  rows.reserve(member->get_array().size());
  for (const bj::value& element : member->get_array()) {
    // A null element still adds a row, one that nothing was decoded into, so [null, {}] yields two
    // rows and positions match the input. Any other non-object element refuses the whole list.
    Row row;
    if (element.is_object()) {
      // One bad row discards the rows decoded before it; no partial list is returned.
      if (auto s = decodeRow(element.get_object(), row); !s) return Fail(std::move(s.error()));
    } else if (!element.is_null()) {
      return typeError(name, "object");
    }
    rows.push_back(std::move(row));
  }
  return std::optional<std::vector<Row>>(std::move(rows));
}

Result<std::vector<bj::object>> readSamples(const bj::object& obj, std::string_view name) {
  // Each sample is copied as it stands; the names and types of its members are not checked here.
  auto rows = readRows<bj::object>(obj, name, [](const bj::object& element, bj::object& out) {
    out = element;
    return Status();
  });
  if (!rows) return Fail(std::move(rows.error()));
  // Unlike the player and log lists, absent and null samples end up the same as an empty array.
  return rows->value_or(std::vector<bj::object>());
}

Status decodePlayerRow(const bj::object& o, db::MigrationPlayerRow& r) {
  // Pairs each member name with the address of its field. One braced list can hold only fields of
  // the same type, which is why texts, integers and nullable values are read in separate steps. A
  // new field must also be added to CanonicalPlayersText, or the checksum text will not include
  // it.
  for (auto [name, field] :
       {std::pair{"player_id", &r.PlayerId}, std::pair{"server_player_id", &r.ServerPlayerId},
        std::pair{"user_id", &r.UserId}, std::pair{"external_id", &r.ExternalId},
        std::pair{"game", &r.Game}, std::pair{"last_known_name", &r.LastKnownName},
        std::pair{"country", &r.Country}, std::pair{"country_code", &r.CountryCode},
        std::pair{"isp", &r.ISP}, std::pair{"first_seen_at", &r.FirstSeenAt},
        std::pair{"last_seen_at", &r.LastSeenAt}, std::pair{"server_id", &r.ServerId},
        std::pair{"first_joined_at", &r.FirstJoinedAt},
        std::pair{"last_joined_at", &r.LastJoinedAt},
        std::pair{"server_last_seen_at", &r.ServerLastSeenAt}}) {
    if (auto s = readText(o, name, *field); !s) return s;
  }
  for (auto [name, field] : {std::pair{"is_vpn", &r.IsVpn}, std::pair{"join_count", &r.JoinCount},
                             std::pair{"total_play_seconds", &r.TotalPlaySeconds}}) {
    if (auto s = json::ReadInt(o, name, *field); !s) return s;
  }
  if (auto s = readOptionalText(o, "last_left_at", r.LastLeftAt); !s) return s;
  // The status of this last read is the result for the whole row.
  return json::ReadOptionalInt(o, "last_session_seconds", r.LastSessionSeconds);
}

Status decodeLogRow(const bj::object& o, db::MigrationLogRow& r) {
  for (auto [name, field] : {std::pair{"id", &r.Id}, std::pair{"server_id", &r.ServerId},
                             std::pair{"category", &r.Category}, std::pair{"module", &r.Module},
                             std::pair{"logged_at", &r.LoggedAt}}) {
    if (auto s = readText(o, name, *field); !s) return s;
  }
  // These stay nullopt when they have no value, so that CanonicalLogsText can write null for them
  // and keep an empty text as "".
  for (auto [name, field] :
       {std::pair{"addon", &r.Addon}, std::pair{"source", &r.Source},
        std::pair{"module_key", &r.ModuleKey}, std::pair{"level", &r.Level},
        std::pair{"message", &r.Message}, std::pair{"actor_external_id", &r.ActorExternalId},
        std::pair{"extra", &r.Extra}, std::pair{"meta", &r.Meta}}) {
    if (auto s = readOptionalText(o, name, *field); !s) return s;
  }
  return {};
}

// Writes the key in either case, so every row has the same keys: a row without an addon gives
// "addon":null, and one with an empty addon gives "addon":"".
void optionalText(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.Key(key);
  if (v) {
    w.String(*v);
  } else {
    w.Null();
  }
}

}  // namespace

Result<PlayersImportBody> DecodePlayersImport(std::string_view body) {
  auto obj = bodyObject(body);
  if (!obj) return Fail(std::move(obj.error()));
  PlayersImportBody out;
  auto rows = readRows<db::MigrationPlayerRow>(*obj, "players", decodePlayerRow);
  if (!rows) return Fail(std::move(rows.error()));
  out.players = std::move(*rows);
  // Read after the rows, so when a row and the checksum are both wrong the row's error is the one
  // reported.
  if (auto s = readText(*obj, "checksum", out.checksum); !s) return Fail(std::move(s.error()));
  return out;
}

Result<LogsImportBody> DecodeLogsImport(std::string_view body) {
  auto obj = bodyObject(body);
  if (!obj) return Fail(std::move(obj.error()));
  LogsImportBody out;
  auto rows = readRows<db::MigrationLogRow>(*obj, "logs", decodeLogRow);
  if (!rows) return Fail(std::move(rows.error()));
  out.logs = std::move(*rows);
  if (auto s = readText(*obj, "checksum", out.checksum); !s) return Fail(std::move(s.error()));
  return out;
}

// Has no checksum member, and the samples have no canonical text. Both lists must decode before
// either is placed in the result.
Result<SamplesImportBody> DecodeSamplesImport(std::string_view body) {
  auto obj = bodyObject(body);
  if (!obj) return Fail(std::move(obj.error()));
  SamplesImportBody out;
  auto uptime = readSamples(*obj, "uptime");
  if (!uptime) return Fail(std::move(uptime.error()));
  auto playerCount = readSamples(*obj, "playerCount");
  if (!playerCount) return Fail(std::move(playerCount.error()));
  out.uptime = std::move(*uptime);
  out.playerCount = std::move(*playerCount);
  return out;
}

Result<CleanupBody> DecodeCleanup(std::string_view body) {
  auto obj = bodyObject(body);
  if (!obj) return Fail(std::move(obj.error()));
  CleanupBody out;
  // Taken as plain text; whether it is a usable date is not checked at this point.
  if (auto s = readText(*obj, "cutoffDate", out.cutoffDate); !s) return Fail(std::move(s.error()));
  return out;
}

std::string CanonicalPlayersText(const std::optional<std::vector<db::MigrationPlayerRow>>& rows) {
  if (!rows) return "null";
  json::Writer w;
  // An estimate of 512 bytes a row plus the two brackets: 100 rows reserve 51202 bytes.
  w.Reserve(rows->size() * 512 + 2);
  w.BeginArray();
  for (const db::MigrationPlayerRow& r : *rows) {
    w.BeginObject()
        .Member("player_id", r.PlayerId)
        .Member("server_player_id", r.ServerPlayerId)
        .Member("user_id", r.UserId)
        .Member("external_id", r.ExternalId)
        .Member("game", r.Game)
        .Member("last_known_name", r.LastKnownName)
        .Member("is_vpn", r.IsVpn)
        .Member("country", r.Country)
        .Member("country_code", r.CountryCode)
        .Member("isp", r.ISP)
        .Member("first_seen_at", r.FirstSeenAt)
        .Member("last_seen_at", r.LastSeenAt)
        .Member("server_id", r.ServerId)
        .Member("join_count", r.JoinCount)
        .Member("first_joined_at", r.FirstJoinedAt)
        .Member("last_joined_at", r.LastJoinedAt)
        .Member("server_last_seen_at", r.ServerLastSeenAt);
    // The chain of Member calls breaks off here because a nullable field needs a choice between
    // value and null, and it has to be written at this place to keep the key order.
    optionalText(w, "last_left_at", r.LastLeftAt);
    w.Key("last_session_seconds");
    // Tests for presence, not for the number: a session of 0 seconds is written as 0, and only a
    // missing one as null.
    if (r.LastSessionSeconds) {
      w.Int(*r.LastSessionSeconds);
    } else {
      w.Null();
    }
    // Comes last although decodePlayerRow reads it before the nullable fields; the reading order
    // has no effect on this text.
    w.Member("total_play_seconds", r.TotalPlaySeconds).EndObject();
  }
  w.EndArray();
  return w.Take();
}

std::string CanonicalLogsText(const std::optional<std::vector<db::MigrationLogRow>>& rows) {
  if (!rows) return "null";
  json::Writer w;
  w.Reserve(rows->size() * 384 + 2);
  w.BeginArray();
  for (const db::MigrationLogRow& r : *rows) {
    // Plain and nullable keys alternate from here on, following the field order. Grouping them by
    // kind, as decodeLogRow does, would give a different text and so a different checksum.
    w.BeginObject().Member("id", r.Id).Member("server_id", r.ServerId);
    optionalText(w, "addon", r.Addon);
    optionalText(w, "source", r.Source);
    w.Member("category", r.Category).Member("module", r.Module);
    optionalText(w, "module_key", r.ModuleKey);
    optionalText(w, "level", r.Level);
    optionalText(w, "message", r.Message);
    optionalText(w, "actor_external_id", r.ActorExternalId);
    w.Member("logged_at", r.LoggedAt);
    optionalText(w, "extra", r.Extra);
    optionalText(w, "meta", r.Meta);
    w.EndObject();
  }
  w.EndArray();
  return w.Take();
}

}  // namespace zeve::edge_api
