/*
 * Builds and takes apart the store's text keys. Every key that names a server passes the id
 * through ServerKeyPart, which leaves no ':' in it, so the first ':' after the part ends it and a
 * prefix closed by ':' cannot run into another server's keys. The index and log keys then carry a
 * time ahead of the record's id, in a form whose byte order serves listings. Changing a spelling
 * here makes records already stored unreachable under the new key.
 */
#include "db/internal/keys.hpp"

#include <charconv>
#include <cstdio>

#include "crypto/sha256.hpp"
#include "db/internal/time_forms.hpp"
#include "util/text.hpp"

namespace zeve::db {
namespace {

// Adds up the sizes first so that the result is allocated at most once. Parts may view temporaries
// such as ServerKeyPart's result: those live until the end of the calling expression, after the
// bytes are copied.
std::string concat(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (auto p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (auto p : parts) out.append(p);
  return out;
}

}  // namespace

bool IsEscapedServerId(std::string_view serverId) {
  for (char c : serverId) {
    auto b = static_cast<unsigned char>(c);
    if (c == ':' || b == 0xFE || b == 0xFF) return true;
  }
  return false;
}

// For example "a:b" becomes 0xFF 'a' 0xFE 0x01 'b'. The leading 0xFF is unambiguous, since an id
// that holds this byte is itself escaped and so never stands as it is.
std::string ServerKeyPart(std::string_view serverId) {
  if (!IsEscapedServerId(serverId)) return std::string(serverId);
  std::string out;
  // Each replaced byte adds one, so this covers the marker and seven replacements before the
  // string must grow.
  out.reserve(serverId.size() + 8);
  out.push_back('\xFF');
  for (char c : serverId) {
    auto b = static_cast<unsigned char>(c);
    if (c == ':') {
      out.append("\xFE\x01");
    } else if (b == 0xFE) {
      out.append("\xFE\x02");
    } else if (b == 0xFF) {
      out.append("\xFE\x03");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string ServerIdFromKeyPart(std::string_view part) {
  if (part.empty() || static_cast<unsigned char>(part[0]) != 0xFF) return std::string(part);
  std::string id;
  for (size_t i = 1; i < part.size(); ++i) {
    // A 0xFE that ends the part has no code after it and is kept as a plain byte, which also keeps
    // the read below within bounds.
    if (static_cast<unsigned char>(part[i]) != 0xFE || i + 1 == part.size()) {
      id.push_back(part[i]);
      continue;
    }
    // The increment consumes the code byte, so the loop goes on after the pair. Codes other than 1
    // and 2 are read as 0xFF.
    switch (part[++i]) {
      case '\x01': id.push_back(':'); break;
      case '\x02': id.push_back('\xFE'); break;
      default: id.push_back('\xFF'); break;
    }
  }
  return id;
}

std::string LogCountKey(std::string_view serverId) {
  return concat({kLogCountRoot, ServerKeyPart(serverId)});
}
std::string PlayerCountKey(std::string_view serverId) {
  return concat({kPlayerCountRoot, ServerKeyPart(serverId)});
}
std::string LogBlockPrefix(std::string_view serverId) {
  return concat({kLogBlockRoot, ServerKeyPart(serverId), ":"});
}
std::string LogBloomPrefix(std::string_view serverId) {
  return concat({kLogBloomRoot, ServerKeyPart(serverId), ":"});
}

size_t LogKeyServerEnd(std::string_view key) {
  if (!key.starts_with(kAllLogsPrefix)) return std::string_view::npos;
  // The search starts behind "log:", so "log:s1:2024-..." gives 6. The colons in the time do not
  // matter, as the server part ends at the first one. A log key without a second ':' gives npos
  // too.
  return key.find(':', kAllLogsPrefix.size());
}

std::string CollectionKey(std::string_view name) { return concat({"_collection:", name}); }
std::string PlayerKey(std::string_view playerId) { return concat({"player:", playerId}); }
std::string ServerPlayerKey(std::string_view serverId, std::string_view playerId) {
  return concat({"server_player:", ServerKeyPart(serverId), ":", playerId});
}
std::string ServerPlayerPrefix(std::string_view serverId) {
  return concat({"server_player:", ServerKeyPart(serverId), ":"});
}
std::string ServerPlayerIdxPrefix(std::string_view serverId) {
  return concat({"server_player_idx:", ServerKeyPart(serverId), ":"});
}

int64_t IndexNumber(const Time& t) { return t.IsZero() ? 0 : t.UnixNanos(); }

std::string ServerPlayerIdxKey(std::string_view serverId, int64_t number,
                               std::string_view playerId) {
  char digits[32];
  // An int64 has at most 19 digits, so padding to 20 makes byte order equal numeric order from 0
  // up: 5 becomes nineteen zeros and a 5, and sorts before 10. With a sign the text is still at
  // most 20 characters and fits the buffer.
  int n = std::snprintf(digits, sizeof digits, "%020lld", static_cast<long long>(number));
  return concat({"server_player_idx:", ServerKeyPart(serverId), ":",
                 std::string_view(digits, static_cast<size_t>(n)), ":", playerId});
}

std::string ServerPlayerIdxKey(std::string_view serverId, const Time& lastJoinedAt,
                               std::string_view playerId) {
  return ServerPlayerIdxKey(serverId, IndexNumber(lastJoinedAt), playerId);
}

std::optional<ServerPlayerIdxParts> ParseServerPlayerIdxKey(std::string_view key) {
  std::string_view parts[4];
  size_t count = 0;
  // Stops after three colons, so whatever follows, further colons included, belongs to the player
  // id: a key ending in ":p:1" gives "p:1".
  while (count < 3) {
    size_t colon = key.find(':');
    if (colon == std::string_view::npos) break;
    parts[count++] = key.substr(0, colon);
    key.remove_prefix(colon + 1);
  }
  parts[count++] = key;
  if (count != 4 || parts[0] != "server_player_idx") return std::nullopt;
  std::string_view num = parts[2];
  // Base-10 int64 with an optional sign, as strconv.ParseInt reads it.
  bool negative = false;
  if (!num.empty() && (num[0] == '+' || num[0] == '-')) {
    negative = num[0] == '-';
    num.remove_prefix(1);
  }
  if (num.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  // Reading into an unsigned type refuses a second sign, as in "--5". The end check refuses
  // trailing characters, as in "12x", which from_chars alone would accept as 12.
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), magnitude);
  if (ec != std::errc() || end != num.data() + num.size()) return std::nullopt;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  // The negative range reaches one further: 9223372036854775808 is valid only with a minus sign.
  if (magnitude > kMaxPositive + (negative ? 1 : 0)) return std::nullopt;
  ServerPlayerIdxParts out;
  // This is the key part as it stands; for an escaped id, ServerIdFromKeyPart gives back the id
  // itself.
  out.serverId = std::string(parts[1]);
  // Subtracting in unsigned arithmetic wraps instead of overflowing, so even the smallest int64 is
  // converted without a signed negation.
  out.number = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  out.playerId = std::string(parts[3]);
  return out;
}

std::string LogPrefix(std::string_view serverId) {
  return concat({"log:", ServerKeyPart(serverId), ":"});
}

std::optional<std::string> LogKey(std::string_view serverId, const Time& loggedAt,
                                  std::string_view logId) {
  std::string key;
  key.reserve(4 + serverId.size() + 1 + kMaxRFC3339Size + 1 + logId.size());
  // The common id is appended directly, which saves the temporary string ServerKeyPart would
  // return; both branches follow the same key form.
  if (IsEscapedServerId(serverId)) {
    key.append("log:").append(ServerKeyPart(serverId)).push_back(':');
  } else {
    key.append("log:").append(serverId).push_back(':');
  }
  // With UTC for every key, the texts of one server compare by date and time down to the second,
  // whatever offset the time came with. On failure the half-built key is discarded.
  if (!AppendRFC3339Nano(key, loggedAt.UTC())) return std::nullopt;
  key.push_back(':');
  key.append(logId);
  return key;
}

std::string UptimeSampleKey(std::string_view id) { return concat({"uptime_sample:", id}); }
std::string PlayerCountSampleKey(std::string_view id) {
  return concat({"player_count_sample:", id});
}

std::string PlayerIdFor(std::string_view serverId, std::string_view externalId) {
  // The "|" keeps pairs apart that would otherwise join to the same text, such as "a" with "bc"
  // and "ab" with "c". The ids are trimmed but not lower-cased here, so a difference in case gives
  // another player id.
  std::string input = concat({text::TrimSpace(serverId), "|", text::TrimSpace(externalId)});
  std::string out;
  (void)crypto::AppendSha256Hex(out, input);  // fails only when OpenSSL is broken: empty then
  return out;
}

std::string ServerGameFromId(std::string_view serverId) {
  // Normalising first lets " GMod-7 " match; the hyphen is part of the test, so "gmod7" gives an
  // empty text.
  std::string id = text::NormalizeServerId(serverId);
  if (id.starts_with("gmod-")) return "GMOD";
  if (id.starts_with("fivem-")) return "FIVEM";
  return {};
}

}  // namespace zeve::db
