/*
 * Builds the stored log record from a decoded entry, whose extra and meta objects may hold JSON of
 * any shape. BuildServerLog looks up known keys in them, turns the values into trimmed text and
 * applies fallbacks, then keeps both objects whole as sorted JSON in ExtraData. Two number formats
 * are in play: LogValueText serves the record's text fields, EcmaNumberText the kept JSON. The
 * record's id comes from a per-thread pool of random bytes, and a failure there fails the whole
 * build.
 */
#include "bridge/log_fields.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace zeve::bridge {
namespace {

// Doubles as the mark of a missing value: normalizeLogString and extractActorExternalId skip it,
// so a sender's literal text "<nil>" is treated like null there.
constexpr std::string_view kNil = "<nil>";

// Integers beyond 2^53 lose their last digits here: 9007199254740993 becomes 9007199254740992.
std::optional<double> numberOf(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64:
      return static_cast<double>(v.get_int64());
    case boost::json::kind::uint64:
      return static_cast<double>(v.get_uint64());
    case boost::json::kind::double_:
      return v.get_double();
    default:
      return std::nullopt;
  }
}

// The pointers lead into obj, which must stay alive and unchanged while they are used; this sorts
// the members without copying their values.
std::vector<const boost::json::key_value_pair*> sortedMembers(const boost::json::object& obj) {
  std::vector<const boost::json::key_value_pair*> members;
  members.reserve(obj.size());
  for (const auto& kv : obj) members.push_back(&kv);
  std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
  return members;
}

// Appends to out and calls itself for nested values: {"b":[1,null],"a":true} gives "map[a:true
// b:[1 <nil>]]".
void appendText(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string:
      out += v.get_string();
      return;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return;
    case boost::json::kind::null:
      out += kNil;
      return;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ' ';
        first = false;
        appendText(out, e);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      out += "map[";
      bool first = true;
      for (const auto* kv : sortedMembers(v.get_object())) {
        if (!first) out += ' ';
        first = false;
        out += kv->key();
        out += ':';
        appendText(out, kv->value());
      }
      out += ']';
      return;
    }
    default:
      // The three number kinds are what remains here, so numberOf has a value to dereference.
      out += text::FloatText(*numberOf(v));
      return;
  }
}

// The trimmed text form of obj[key] when the key is present (whatever its value).
std::optional<std::string> fieldText(const boost::json::object& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  // Copied to a string within this expression, because the untrimmed text is a temporary that ends
  // with it. A present null comes back as "<nil>", not as nullopt.
  return std::string(text::TrimSpace(LogValueText(it->value())));
}

// Null means the key is absent; a key holding JSON null gives a pointer to that null value. The
// pointer is into obj.
const boost::json::value* member(const boost::json::object& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->value();
}

// Declared ahead because objects and their values are written by two functions that call each
// other.
void writeFreeForm(json::Writer& w, const boost::json::value& v);

// Sorting makes the output independent of the order in which the sender wrote the keys.
void writeFreeFormObject(json::Writer& w, const boost::json::object& obj) {
  w.BeginObject();
  for (const auto* kv : sortedMembers(obj)) {
    w.Key(kv->key());
    writeFreeForm(w, kv->value());
  }
  w.EndObject();
}

// Free-form JSON as it is kept: sorted keys, every number from its double value.
void writeFreeForm(json::Writer& w, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::array:
      w.BeginArray();
      for (const auto& e : v.get_array()) writeFreeForm(w, e);
      w.EndArray();
      return;
    case boost::json::kind::object:
      writeFreeFormObject(w, v.get_object());
      return;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: {
      // Written raw because the text is already a finished JSON number; as a string it would gain
      // quotes.
      w.Raw(EcmaNumberText(*numberOf(v)));
      return;
    }
    default:
      w.Value(v);
      return;
  }
}

}  // namespace

std::string EcmaNumberText(double d) {
  return d == 0 ? "0" : json::FormatNumber(d);  // ECMAScript has no negative zero text
}

std::string LogValueText(const boost::json::value& v) {
  std::string out;
  appendText(out, v);
  return out;
}

std::string normalizeLogString(const boost::json::value* value, std::string_view fallback) {
  if (value == nullptr) return std::string(fallback);
  // Kept in a local because trimmed is used below as a view of it.
  std::string text = LogValueText(*value);
  std::string_view trimmed = text::TrimSpace(text);
  if (trimmed.empty() || trimmed == kNil) return std::string(fallback);
  return std::string(trimmed);
}

std::string extractActorExternalId(const boost::json::object& extra) {
  static constexpr std::string_view kKeys[] = {"externalId", "steamId", "steamID", "steam_id",
                                               "uid",        "userId",  "playerId"};
  // Order decides when several keys are present, and an unusable value moves on to the next key:
  // {"externalId":null,"uid":42} gives "42".
  for (auto key : kKeys) {
    auto text = fieldText(extra, key);
    if (text && !text->empty() && *text != kNil) return *text;
  }
  return {};
}

Result<std::string> randomHex(size_t byteCount) {
  // Drawn from a per-thread block of the cryptographic source: one call to it per 256 ids of 16
  // bytes instead of one per id (each call takes the source's locks).
  struct Pool {
    unsigned char bytes[4096];
    // Starts as fully used, so a thread's first call fills the pool before reading from it.
    size_t used = sizeof bytes;
  };
  thread_local Pool pool;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(byteCount * 2);
  while (out.size() < byteCount * 2) {
    if (pool.used == sizeof pool.bytes) {
      // An id made of a failed source's bytes would collide and overwrite another record.
      if (RAND_bytes(pool.bytes, static_cast<int>(sizeof pool.bytes)) != 1) {
        return Fail("failed to read random bytes");
      }
      // Reset after a successful fill: a failed one leaves the pool marked as used up, and the
      // next call tries the source again.
      pool.used = 0;
    }
    // Half of out's length is the number of bytes done. A request may span a refill: with 10 bytes
    // left, 16 are taken as 10 and then 6.
    const size_t take = std::min(byteCount - out.size() / 2, sizeof pool.bytes - pool.used);
    for (size_t i = 0; i < take; ++i) {
      const unsigned char b = pool.bytes[pool.used + i];
      // High half first, two digits a byte: 0xAF becomes "af".
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
    // Bytes handed out are wiped, so nothing of an earlier id stays in memory.
    std::memset(pool.bytes + pool.used, 0, take);
    pool.used += take;
  }
  return out;
}

std::string EncodeLogExtraData(const boost::json::object& extra, const boost::json::object& meta) {
  std::string out;
  if (!extra.empty()) {
    json::Writer w;
    writeFreeFormObject(w, extra);
    out = w.Take();
  }
  if (!meta.empty()) {
    json::Writer w;
    writeFreeFormObject(w, meta);
    // The line feed separates the two, so it is left out when extra gave nothing: {"a":1} and
    // {"b":2} give two lines, meta alone gives one.
    if (!out.empty()) out += '\n';
    out += w.str();
  }
  return out;
}

Time LogTimeOf(const std::optional<int64_t>& ts, const Time& receivedAt) {
  if (!ts || *ts == Time::kZeroSeconds) return receivedAt;
  return Time{*ts, 0, 0};
}

Result<db::ServerLog> BuildServerLog(const BridgeLogEntryInput& in, std::string serverId,
                                     const Time& receivedAt) {
  db::ServerLog log;
  log.LoggedAt = LogTimeOf(in.ts, receivedAt);

  const boost::json::value* category = member(in.extra, "category");
  // meta is consulted when extra lacks the key, not when its value is blank: an empty category in
  // extra gives "General" even if meta names one. The module below follows the same rule.
  if (category == nullptr) category = member(in.meta, "category");
  log.Category = normalizeLogString(category, "General");
  const boost::json::value* module = member(in.extra, "module");
  if (module == nullptr) module = member(in.meta, "module");
  log.Module = normalizeLogString(module, "general");
  log.ModuleKey = std::string(text::TrimSpace(in.module));
  // Needs Category and Module to be set already; an entry that names none of the three gets
  // "General_general".
  if (log.ModuleKey.empty()) log.ModuleKey = log.Category + "_" + log.Module;

  // The first key present wins, even with blank text: an empty "message" keeps "msg" from being
  // read.
  for (auto key : {"message", "msg", "text"}) {
    if (auto text = fieldText(in.extra, key)) {
      log.Message = std::move(*text);
      break;
    }
  }
  auto level = fieldText(in.extra, "level");
  // flag stands in for an absent level key; a blank level in extra skips flag and falls through to
  // meta's level.
  if (!level) level = fieldText(in.extra, "flag");
  if (level) log.Level = std::move(*level);
  if (log.Level.empty()) log.Level = fieldText(in.meta, "level").value_or("");
  log.Source = fieldText(in.meta, "source").value_or("");
  log.ActorExternalId = extractActorExternalId(in.extra);
  log.ExtraData = EncodeLogExtraData(in.extra, in.meta);

  // 16 bytes give an id of 32 hexadecimal digits.
  auto id = randomHex(16);
  if (!id) return Fail(id.error());
  log.Id = std::move(*id);
  log.ServerId = std::move(serverId);
  log.Addon = in.addon ? std::string(text::TrimSpace(*in.addon)) : std::string();
  // Receipt time, whatever ts the sender gave; LoggedAt carries the sender's time when there is
  // one.
  log.CreatedAt = receivedAt;
  return log;
}

}  // namespace zeve::bridge
