/*
 * Turns player, per-server player and log records into JSON text and back. The encoders chain
 * their members through RecordWriter, which holds back a failure until Finish. The decoders share
 * decode, which parses the text and lets RecordReader fill a default record member by member. Each
 * key is spelled in both an encoder and its decoder, so a rename has to be made in both and would
 * no longer match values already stored.
 */
#include "db/records.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include <charconv>

#include "db/time_forms.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace zeve::db {
namespace {

// Appends one compact JSON object member by member. Keys are the record's own snake_case names
// and times are RFC 3339 digits, neither of which ever needs escaping, so only text values go
// through the JSON string escaper; the output is what json::Writer writes for the same members.
// Remembers the first time that cannot be written.
class RecordWriter {
 public:
  explicit RecordWriter(size_t reserve) {
    out_.reserve(reserve);
    out_.push_back('{');
  }

  RecordWriter& Text(std::string_view key, std::string_view v) {
    name(key);
    json::AppendString(out_, v);
    return *this;
  }
  RecordWriter& Int(std::string_view key, int64_t v) {
    name(key);
    // The longest int64_t, -9223372036854775808, takes 20 characters, so the conversion always
    // fits and its error code needs no check.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    return *this;
  }
  // The time is written as given, without the UTC conversion that log-key times get. After a
  // failure the text is unusable, but Finish returns an error in its place.
  RecordWriter& When(std::string_view key, const Time& t) {
    name(key);
    out_.push_back('"');
    if (!AppendRFC3339Nano(out_, t)) failed_ = true;
    out_.push_back('"');
    return *this;
  }

  Result<std::string> Finish() {
    if (failed_) {
      return Fail("failed to encode record: time year outside of range [0,9999]",
                  std::string(errc::kInvalid));
    }
    out_.push_back('}');
    // The buffer is moved out, so a writer yields one record and is not used again.
    return std::move(out_);
  }

 private:
  void name(std::string_view key) {
    // The constructor has already written the opening brace, so a length of 1 means this is the
    // first member and takes no comma.
    if (out_.size() > 1) out_.push_back(',');
    out_.push_back('"');
    out_.append(key);
    out_.append("\":", 2);
  }

  std::string out_;
  bool failed_ = false;
};

// Field reader over one parsed object; keeps the first error.
class RecordReader {
 public:
  explicit RecordReader(const boost::json::object& obj) : obj_(obj) {}

  void Text(std::string_view key, std::string& out) { keep(json::ReadString(obj_, key, out)); }
  void Int(std::string_view key, int64_t& out) { keep(json::ReadInt(obj_, key, out)); }
  // A missing or null time leaves out as it was, which in decode is the member's default. A value
  // of another type, or text that does not parse, is an error.
  void When(std::string_view key, Time& out) {
    const boost::json::value* v = json::Find(obj_, key);
    if (v == nullptr || v->is_null()) return;
    if (!v->is_string()) {
      keep(Fail("json: cannot unmarshal into field " + std::string(key) + " of type time",
                std::string(errc::kInvalid)));
      return;
    }
    auto t = ParseRFC3339(std::string_view(v->get_string().data(), v->get_string().size()));
    if (!t) {
      keep(Fail("parsing time " + std::string(key) + ": not RFC 3339",
                std::string(errc::kInvalid)));
      return;
    }
    out = *t;
  }
  Status Done() { return status_; }

 private:
  void keep(Status s) {
    // Reading goes on after an error, but later errors are dropped and decode discards the partly
    // filled record.
    if (status_ && !s) status_ = std::move(s);
  }
  // Held by reference, so the parsed value has to outlive the reader.
  const boost::json::object& obj_;
  Status status_;
};

// Parses a whole stored value (nothing may follow it) into an object and hands it to read.
template <typename T, typename ReadFn>
Result<T> decode(std::string_view text, ReadFn read) {
  // Parsing takes its memory from this stack buffer first and turns to the heap only when a value
  // needs more. The parsed tree lives in that memory, so nothing may point into it after decode
  // returns; the records own their strings.
  unsigned char buffer[4096];
  boost::json::monotonic_resource mr(buffer, sizeof buffer);
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec, &mr);
  if (ec) return Fail("failed to decode record: " + ec.message(), std::string(errc::kInvalid));
  // A stored JSON null decodes to a default record without an error, while empty text already
  // failed in the parse above.
  if (v.is_null()) return T{};
  if (!v.is_object()) {
    return Fail("failed to decode record: not a JSON object", std::string(errc::kInvalid));
  }
  T out;
  RecordReader r(v.get_object());
  read(r, out);
  if (auto s = r.Done(); !s) return Fail("failed to decode record", s.error());
  return out;
}

}  // namespace

// The order of the calls is the order of members in the stored text; reading goes by name and does
// not depend on it. Empty texts and zero numbers are written too, not left out.
Result<std::string> EncodePlayer(const Player& p) {
  RecordWriter w(512);
  w.Text("id", p.ID)
      .Text("user_id", p.UserID)
      .Text("game", p.Game)
      .Text("external_id", p.ExternalID)
      .Text("last_known_name", p.LastKnownName)
      .Int("is_vpn", p.IsVpn)
      .Text("country", p.Country)
      .Text("country_code", p.CountryCode)
      .Text("isp", p.ISP)
      .When("first_seen_at", p.FirstSeenAt)
      .When("last_seen_at", p.LastSeenAt)
      .When("created_at", p.CreatedAt)
      .When("updated_at", p.UpdatedAt);
  return w.Finish();
}

Result<std::string> EncodeServerPlayer(const ServerPlayer& sp) {
  RecordWriter w(512);
  w.Text("id", sp.ID)
      .Text("server_id", sp.ServerID)
      .Text("player_id", sp.PlayerID)
      .Int("join_count", sp.JoinCount)
      .When("first_joined_at", sp.FirstJoinedAt)
      .When("last_joined_at", sp.LastJoinedAt)
      .When("last_seen_at", sp.LastSeenAt)
      .When("last_left_at", sp.LastLeftAt)
      .Int("last_session_seconds", sp.LastSessionSeconds)
      .Int("total_play_seconds", sp.TotalPlaySeconds)
      .When("created_at", sp.CreatedAt)
      .When("updated_at", sp.UpdatedAt);
  return w.Finish();
}

Result<std::string> EncodeServerLog(const ServerLog& log) {
  // Message and extra data can be of any length, so their sizes are added to the room for the
  // other members. Escaping may still outgrow this, and the string then reallocates.
  RecordWriter w(384 + log.Message.size() + log.ExtraData.size());
  w.Text("id", log.ID)
      .Text("server_id", log.ServerID)
      .Text("addon", log.Addon)
      .Text("source", log.Source)
      .Text("category", log.Category)
      .Text("module", log.Module)
      .Text("module_key", log.ModuleKey)
      .Text("level", log.Level)
      .Text("message", log.Message)
      .Text("actor_external_id", log.ActorExternalID)
      .When("logged_at", log.LoggedAt)
      .Text("extra_data", log.ExtraData)
      .When("created_at", log.CreatedAt);
  return w.Finish();
}

// is_vpn is kept as a number on both sides, not as a JSON boolean.
Result<Player> DecodePlayer(std::string_view text) {
  return decode<Player>(text, [](RecordReader& r, Player& p) {
    r.Text("id", p.ID);
    r.Text("user_id", p.UserID);
    r.Text("game", p.Game);
    r.Text("external_id", p.ExternalID);
    r.Text("last_known_name", p.LastKnownName);
    r.Int("is_vpn", p.IsVpn);
    r.Text("country", p.Country);
    r.Text("country_code", p.CountryCode);
    r.Text("isp", p.ISP);
    r.When("first_seen_at", p.FirstSeenAt);
    r.When("last_seen_at", p.LastSeenAt);
    r.When("created_at", p.CreatedAt);
    r.When("updated_at", p.UpdatedAt);
  });
}

// Only the form of each member is checked, not whether the values agree, such as a last join no
// earlier than the first.
Result<ServerPlayer> DecodeServerPlayer(std::string_view text) {
  return decode<ServerPlayer>(text, [](RecordReader& r, ServerPlayer& sp) {
    r.Text("id", sp.ID);
    r.Text("server_id", sp.ServerID);
    r.Text("player_id", sp.PlayerID);
    r.Int("join_count", sp.JoinCount);
    r.When("first_joined_at", sp.FirstJoinedAt);
    r.When("last_joined_at", sp.LastJoinedAt);
    r.When("last_seen_at", sp.LastSeenAt);
    r.When("last_left_at", sp.LastLeftAt);
    r.Int("last_session_seconds", sp.LastSessionSeconds);
    r.Int("total_play_seconds", sp.TotalPlaySeconds);
    r.When("created_at", sp.CreatedAt);
    r.When("updated_at", sp.UpdatedAt);
  });
}

// ScanServerLogs decodes a record before it applies its filters, so one unreadable member fails
// the scan even if the filters would have skipped that record. extra_data is plain text here, and
// any JSON inside it is left unparsed.
Result<ServerLog> DecodeServerLog(std::string_view text) {
  return decode<ServerLog>(text, [](RecordReader& r, ServerLog& log) {
    r.Text("id", log.ID);
    r.Text("server_id", log.ServerID);
    r.Text("addon", log.Addon);
    r.Text("source", log.Source);
    r.Text("category", log.Category);
    r.Text("module", log.Module);
    r.Text("module_key", log.ModuleKey);
    r.Text("level", log.Level);
    r.Text("message", log.Message);
    r.Text("actor_external_id", log.ActorExternalID);
    r.When("logged_at", log.LoggedAt);
    r.Text("extra_data", log.ExtraData);
    r.When("created_at", log.CreatedAt);
  });
}

}  // namespace zeve::db
