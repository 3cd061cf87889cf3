/*
 * Converts players, per-server statistics and server logs to compact JSON and back. The encoders
 * chain their members through a RecordWriter, which reports a bad time only at Finish. The
 * decoders bind member names to struct members in a Field table, and decodeFields runs a
 * Boost.JSON push parser whose FieldHandler fills those targets as values arrive. The names in an
 * encoder and its decoder must match: an unknown name is passed over silently, so a mismatch would
 * read back as a default value.
 */
#include "db/internal/record_codec.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>

#include <charconv>

#include "db/internal/time_forms.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace zeve::db {
namespace {

// Appends one compact JSON object member by member. Keys are the record's own snake_case names
// and times are RFC 3339 digits, neither of which ever needs escaping, so only text values go
// through the JSON string escaper; the output is what json::Writer writes for the same members.
// Remembers the first time that cannot be written.
class RecordWriter {
 public:
  // The opening brace must be in place before the first member, because name() tells from the
  // length whether a comma is due.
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
    // The longest int64_t, -9223372036854775808, has 20 characters, so to_chars cannot run out of
    // room and its error code needs no check.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    return *this;
  }
  RecordWriter& When(std::string_view key, const Time& t) {
    name(key);
    out_.push_back('"');
    // The chain carries on after a failure so that callers need no check per member; Finish then
    // refuses the whole record.
    if (!AppendRFC3339Nano(out_, t)) failed_ = true;
    out_.push_back('"');
    return *this;
  }

  // Call it once, last: it moves the buffer out of the writer.
  Result<std::string> Finish() {
    if (failed_) {
      return Fail("failed to encode record: time year outside of range [0,9999]", errc::kInvalid);
    }
    out_.push_back('}');
    return std::move(out_);
  }

 private:
  void name(std::string_view key) {
    // A length of 1 means only the opening brace is there, so the first member gets no comma.
    if (out_.size() > 1) out_.push_back(',');
    out_.push_back('"');
    out_.append(key);
    out_.append("\":", 2);
  }

  std::string out_;
  bool failed_ = false;
};

// One member a record decoder fills: text, integer or time. A null target checks the member's
// type (and time text) without keeping the value.
struct Field {
  enum Kind { kText, kInt, kTime };
  std::string_view name;
  Kind kind;
  // Must point to the type its kind implies: std::string for kText, int64_t for kInt, Time for
  // kTime. The handler casts it back without a check.
  void* target;
};

// Streaming (no DOM) reader of one stored record: the top-level object's members that name a
// field (exactly, or else without regard to ASCII case) fill it; null leaves it alone; other
// members, nested values included, are passed over; a value of the wrong JSON type or an
// unreadable time is an error. Listings decode thousands of records per request, which is why
// this does not build a boost::json::value first.
class FieldHandler {
 public:
  // basic_parser requires these four limits of its handler; the largest size_t means no limit.
  static constexpr size_t max_object_size = static_cast<size_t>(-1);
  static constexpr size_t max_array_size = static_cast<size_t>(-1);
  static constexpr size_t max_key_size = static_cast<size_t>(-1);
  static constexpr size_t max_string_size = static_cast<size_t>(-1);

  // The table is borrowed, not copied, and must outlive the parser.
  FieldHandler(const Field* fields, size_t count) : fields_(fields), count_(count) {}

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }

  // depth_ counts the open containers, so 1 means directly inside the record. In
  // {"other":{"id":"x"}} the inner id arrives at depth 2 and is ignored, while {"id":{}} fails in
  // member() because id names a field.
  bool on_object_begin(boost::system::error_code& ec) {
    if (depth_ == 0) {
      isObject_ = true;
    } else if (!member(ec)) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool on_object_end(size_t, boost::system::error_code&) {
    --depth_;
    return true;
  }
  bool on_array_begin(boost::system::error_code& ec) {
    // The record itself must be an object, so a top-level array is refused.
    if (depth_ == 0) return wrongType(ec);
    if (!member(ec)) return false;
    ++depth_;
    return true;
  }
  bool on_array_end(size_t, boost::system::error_code&) {
    --depth_;
    return true;
  }

  // The parser hands over a split key in parts, with the last one going to on_key. Only keys of
  // the record itself are collected.
  bool on_key_part(boost::json::string_view s, size_t, boost::system::error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, size_t, boost::system::error_code&) {
    if (depth_ != 1) return true;
    // A key that came whole is looked up straight from the parser's view, without a copy.
    if (key_.empty()) {
      current_ = find(std::string_view(s.data(), s.size()));
    } else {
      key_.append(s.data(), s.size());
      current_ = find(key_);
      // Emptied for the next key, which would otherwise be appended to this one.
      key_.clear();
    }
    return true;
  }

  // Collected even for members that name no field; on_string throws that text away.
  bool on_string_part(boost::json::string_view s, size_t, boost::system::error_code&) {
    if (depth_ == 1) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, size_t, boost::system::error_code& ec) {
    if (depth_ == 0) return wrongType(ec);
    if (depth_ != 1 || current_ == nullptr) {
      // Parts of a skipped value must go, or they would be put in front of the next field's text.
      text_.clear();
      return true;
    }
    // Whole strings arrive in one piece; only escaped or split ones went through text_.
    std::string_view value(s.data(), s.size());
    if (!text_.empty()) {
      text_.append(value);
      // value now points into text_, so text_ may be cleared only after the value has been stored
      // or reported.
      value = text_;
    }
    bool ok = true;
    if (current_->kind == Field::kText) {
      if (current_->target != nullptr) {
        static_cast<std::string*>(current_->target)->assign(value);
      }
    } else if (current_->kind == Field::kTime) {
      // Parsed even when there is no target, so a bad time is refused whether or not the caller
      // keeps it.
      auto t = ParseRFC3339(value);
      if (t) {
        if (current_->target != nullptr) *static_cast<Time*>(current_->target) = *t;
      } else {
        ok = fail(ec, "parsing time \"" + std::string(value) + "\" as RFC 3339");
      }
    } else {
      ok = wrongType(ec);
    }
    text_.clear();
    current_ = nullptr;
    return ok;
  }

  bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(int64_t v, boost::json::string_view, boost::system::error_code& ec) {
    return integer(v, true, ec);
  }
  bool on_uint64(uint64_t v, boost::json::string_view, boost::system::error_code& ec) {
    // 9223372036854775808 is one more than INT64_MAX, so fits is false and a field refuses it; in
    // a member that names no field the number does no harm.
    return integer(static_cast<int64_t>(v), v <= static_cast<uint64_t>(INT64_MAX), ec);
  }
  bool on_double(double, boost::json::string_view, boost::system::error_code& ec) {
    // Integer fields take no doubles, not even whole ones such as 1.0 or 1e3.
    return scalar(ec);
  }
  // No field kind accepts true or false; is_vpn, for example, is stored as an integer.
  bool on_bool(bool, boost::system::error_code& ec) { return scalar(ec); }
  bool on_null(boost::system::error_code&) {
    if (depth_ == 0) isNull_ = true;
    current_ = nullptr;  // null leaves the field as it is
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

  bool isObject() const { return isObject_; }
  bool isNull() const { return isNull_; }
  const std::string& problem() const { return problem_; }

 private:
  // The exact pass runs first so that a differently cased name cannot win over an exact one. Each
  // match is written as it arrives, so when a member occurs twice the later value stays.
  const Field* find(std::string_view key) const {
    for (size_t i = 0; i < count_; ++i) {
      if (fields_[i].name == key) return &fields_[i];
    }
    for (size_t i = 0; i < count_; ++i) {
      if (text::EqualFoldAscii(fields_[i].name, key)) return &fields_[i];
    }
    return nullptr;
  }
  // A container or scalar value of the member under way: fine unless it names a field.
  bool member(boost::system::error_code& ec) {
    if (depth_ == 1 && current_ != nullptr) return wrongType(ec);
    return true;
  }
  // For doubles and booleans, which fit no field kind: an error if the member names a field,
  // otherwise ignored.
  bool scalar(boost::system::error_code& ec) {
    if (depth_ == 0) return wrongType(ec);
    bool ok = member(ec);
    current_ = nullptr;
    return ok;
  }
  bool integer(int64_t v, bool fits, boost::system::error_code& ec) {
    if (depth_ == 0) return wrongType(ec);
    // Numbers inside nested values or unnamed members are ignored before their range is looked at.
    if (depth_ != 1 || current_ == nullptr) return true;
    if (current_->kind != Field::kInt || !fits) return wrongType(ec);
    if (current_->target != nullptr) *static_cast<int64_t*>(current_->target) = v;
    current_ = nullptr;
    return true;
  }
  bool wrongType(boost::system::error_code& ec) {
    // This test comes first because current_ is null at depth 0. Deeper callers must have current_
    // set, since its name goes into the message.
    if (depth_ == 0) return fail(ec, "not a JSON object");
    return fail(ec, "wrong JSON type for field " + std::string(current_->name));
  }
  // Boost.JSON expects a failing callback to set ec and return false; returning false from here
  // lets handlers pass the result straight on.
  bool fail(boost::system::error_code& ec, std::string problem) {
    problem_ = std::move(problem);
    ec = boost::json::error::syntax;  // any error stops the parser; problem_ says what it was
    return false;
  }

  const Field* fields_;
  size_t count_;
  const Field* current_ = nullptr;
  int depth_ = 0;
  bool isObject_ = false;
  bool isNull_ = false;
  std::string key_;
  std::string text_;
  std::string problem_;
};

// Reads a whole stored value (nothing but white space may follow it) into the fields.
Status decodeFields(std::string_view text, const Field* fields, size_t count) {
  // The arguments after the options go to the FieldHandler constructor. Default options refuse
  // comments and trailing commas.
  boost::json::basic_parser<FieldHandler> parser(boost::json::parse_options{}, fields, count);
  boost::system::error_code ec;
  // The false says that no more input follows, so a value cut off in the middle is an error rather
  // than a wait for the rest.
  size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // The parser stops at the end of the first JSON value without complaint, so leftover text such
  // as the x in {} x has to be caught here.
  if (!ec && used < text.size()) ec = boost::json::error::extra_data;
  const FieldHandler& h = parser.handler();
  if (ec) {
    // The handler's own message names the field or the bad time; the parser's message serves only
    // for errors it found itself.
    std::string why = h.problem().empty() ? ec.message() : h.problem();
    return Fail("failed to decode record: " + why, errc::kInvalid);
  }
  return {};
}

}  // namespace

// 512 is only the starting capacity; longer records grow the buffer.
Result<std::string> EncodePlayer(const Player& p) {
  RecordWriter w(512);
  w.Text("id", p.Id)
      .Text("user_id", p.UserId)
      .Text("game", p.Game)
      .Text("external_id", p.ExternalId)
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

// The member names are also those bound in decodeServerPlayer, so change both together.
Result<std::string> EncodeServerPlayer(const ServerPlayer& sp) {
  RecordWriter w(512);
  w.Text("id", sp.Id)
      .Text("server_id", sp.ServerId)
      .Text("player_id", sp.PlayerId)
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
  // Message and extra data can be long, so their sizes are added up front; escaping can still make
  // the buffer grow.
  RecordWriter w(384 + log.Message.size() + log.ExtraData.size());
  w.Text("id", log.Id)
      .Text("server_id", log.ServerId)
      .Text("addon", log.Addon)
      .Text("source", log.Source)
      .Text("category", log.Category)
      .Text("module", log.Module)
      .Text("module_key", log.ModuleKey)
      .Text("level", log.Level)
      .Text("message", log.Message)
      .Text("actor_external_id", log.ActorExternalId)
      .When("logged_at", log.LoggedAt)
      .Text("extra_data", log.ExtraData)
      .When("created_at", log.CreatedAt);
  return w.Finish();
}

// Members that are missing or null keep the defaults of a new Player, so a record lacking some of
// them still decodes. On an error the half-filled player is discarded.
Result<Player> DecodePlayer(std::string_view text) {
  Player p;
  const Field fields[] = {
      {"id", Field::kText, &p.Id},
      {"user_id", Field::kText, &p.UserId},
      {"game", Field::kText, &p.Game},
      {"external_id", Field::kText, &p.ExternalId},
      {"last_known_name", Field::kText, &p.LastKnownName},
      {"is_vpn", Field::kInt, &p.IsVpn},
      {"country", Field::kText, &p.Country},
      {"country_code", Field::kText, &p.CountryCode},
      {"isp", Field::kText, &p.ISP},
      {"first_seen_at", Field::kTime, &p.FirstSeenAt},
      {"last_seen_at", Field::kTime, &p.LastSeenAt},
      {"created_at", Field::kTime, &p.CreatedAt},
      {"updated_at", Field::kTime, &p.UpdatedAt},
  };
  if (auto s = decodeFields(text, fields, std::size(fields)); !s) return Fail(s.error());
  return p;
}

namespace {

// Binds every ServerPlayer member; with keysOnly only the identity and last join are kept, the
// rest is checked as a full decode would check it.
Status decodeServerPlayer(std::string_view text, ServerPlayer& sp, bool keysOnly) {
  // A null target keeps the type and time checks but drops the value, so the short form saves the
  // copies without accepting more records.
  auto keep = [keysOnly](void* target) { return keysOnly ? nullptr : target; };
  const Field fields[] = {
      {"id", Field::kText, keep(&sp.Id)},
      {"server_id", Field::kText, &sp.ServerId},
      {"player_id", Field::kText, &sp.PlayerId},
      {"join_count", Field::kInt, keep(&sp.JoinCount)},
      {"first_joined_at", Field::kTime, keep(&sp.FirstJoinedAt)},
      {"last_joined_at", Field::kTime, &sp.LastJoinedAt},
      {"last_seen_at", Field::kTime, keep(&sp.LastSeenAt)},
      {"last_left_at", Field::kTime, keep(&sp.LastLeftAt)},
      {"last_session_seconds", Field::kInt, keep(&sp.LastSessionSeconds)},
      {"total_play_seconds", Field::kInt, keep(&sp.TotalPlaySeconds)},
      {"created_at", Field::kTime, keep(&sp.CreatedAt)},
      {"updated_at", Field::kTime, keep(&sp.UpdatedAt)},
  };
  return decodeFields(text, fields, std::size(fields));
}

}  // namespace

Result<ServerPlayer> DecodeServerPlayer(std::string_view text) {
  ServerPlayer sp;
  if (auto s = decodeServerPlayer(text, sp, false); !s) return Fail(s.error());
  return sp;
}

// Accepts and refuses the same records as DecodeServerPlayer. The index walk depends on this: it
// checks skipped entries with this form and returned ones with the full form, and a difference
// would shift the page boundaries.
Result<ServerPlayer> DecodeServerPlayerKeys(std::string_view text) {
  ServerPlayer sp;
  if (auto s = decodeServerPlayer(text, sp, true); !s) return Fail(s.error());
  return sp;
}

// As with the other decoders, the field table lives on the stack just long enough for the parse,
// and its targets point into the log being returned.
Result<ServerLog> DecodeServerLog(std::string_view text) {
  ServerLog log;
  const Field fields[] = {
      {"id", Field::kText, &log.Id},
      {"server_id", Field::kText, &log.ServerId},
      {"addon", Field::kText, &log.Addon},
      {"source", Field::kText, &log.Source},
      {"category", Field::kText, &log.Category},
      {"module", Field::kText, &log.Module},
      {"module_key", Field::kText, &log.ModuleKey},
      {"level", Field::kText, &log.Level},
      {"message", Field::kText, &log.Message},
      {"actor_external_id", Field::kText, &log.ActorExternalId},
      {"logged_at", Field::kTime, &log.LoggedAt},
      {"extra_data", Field::kText, &log.ExtraData},
      {"created_at", Field::kTime, &log.CreatedAt},
  };
  if (auto s = decodeFields(text, fields, std::size(fields)); !s) return Fail(s.error());
  return log;
}

}  // namespace zeve::db
