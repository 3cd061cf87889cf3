// The value encoding of the stored records: compact JSON with every key present, in field
// order, times in RFC 3339 with their zone offset.
#pragma once

#include <string>
#include <string_view>

#include "db/records.hpp"
#include "util/error.hpp"

namespace zeve::db {

// Encoding fails only for a time whose year lies outside 0..9999.
Result<std::string> EncodePlayer(const Player& p);
Result<std::string> EncodeServerPlayer(const ServerPlayer& sp);
Result<std::string> EncodeServerLog(const ServerLog& log);

// Decoding accepts any JSON object: member names match exactly or else without regard to case,
// missing members keep their zero values, times may be any RFC 3339 text.
Result<Player> DecodePlayer(std::string_view json);
Result<ServerPlayer> DecodeServerPlayer(std::string_view json);
Result<ServerLog> DecodeServerLog(std::string_view json);
// Succeeds and fails exactly as DecodeServerPlayer, but keeps only ServerId, PlayerId and
// LastJoinedAt (the rest stays zero): enough to check an index entry against its record.
Result<ServerPlayer> DecodeServerPlayerKeys(std::string_view json);

}  // namespace zeve::db
