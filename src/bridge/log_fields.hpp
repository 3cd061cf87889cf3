// How a bridge log entry becomes a stored server log record: the text forms of free-form JSON
// values, the fallbacks, the acting player's id and the extra data kept beside the message.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bodies.hpp"
#include "db/records.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace zeve::bridge {

// Text form of a value of `extra` or `meta`: texts as they are, numbers from their double
// value ("42", "0.5", "1e+06", "1e-05"), true/false, "<nil>" for null, objects as
// "map[k:v ...]" with sorted keys, arrays as "[a b ...]".
std::string LogValueText(const boost::json::value& v);

// A number as ECMAScript's number-to-text conversion writes it ("1e+21", "1e-7",
// "12345678901234567000"; negative zero as "0").
std::string EcmaNumberText(double d);

// The trimmed text form of value, or fallback when that is empty or "<nil>" (value may be null
// for an absent key).
std::string normalizeLogString(const boost::json::value* value, std::string_view fallback);

// The acting player's id: the first of externalId, steamId, steamID, steam_id, uid, userId,
// playerId whose trimmed text form is neither empty nor "<nil>".
std::string extractActorExternalId(const boost::json::object& extra);

// byteCount random bytes from the cryptographic source as lower-case hexadecimal.
Result<std::string> randomHex(size_t byteCount);

// `extra` as compact JSON, then a line feed and `meta` as compact JSON: each only when it has a
// key. Keys sorted, numbers written from their double values as ECMAScript does, "<>&" escaped.
std::string EncodeLogExtraData(const boost::json::object& extra, const boost::json::object& meta);

// The log time: ts in whole seconds since the Unix epoch, or receivedAt when ts is absent or
// denotes the zero time.
Time LogTimeOf(const std::optional<int64_t>& ts, const Time& receivedAt);

// The record for one entry of serverId (already normalised), received at receivedAt (UTC).
// Fails only when the random source fails.
Result<db::ServerLog> BuildServerLog(const BridgeLogEntryInput& in, std::string serverId,
                                     const Time& receivedAt);

}  // namespace zeve::bridge
