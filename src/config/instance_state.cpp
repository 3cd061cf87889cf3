/*
 * Carries the node's id and edge tokens between the running configuration and a small JSON file.
 * On load, the text is parsed strictly into an InstanceState, and its non-empty members are then
 * laid over the Config. On save, the values passed in are encoded and replace the file in one
 * step. A file that cannot be read means no identity yet, but one that reads and does not parse is
 * an error that stops the load.
 */
#include "config/instance_state.hpp"

#include <boost/json/error.hpp>
#include <boost/json/stream_parser.hpp>

#include "util/files.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace zeve::config {
namespace {

// The four characters JSON allows between tokens; anything else after the value, a form feed
// included, counts as extra data.
constexpr std::string_view kWhitespace = " \t\r\n";

Error invalid(std::string message) { return Error(std::move(message), errc::kInvalid); }

// The whole text must be one JSON value; a file with anything after it is damaged.
Result<boost::json::value> parseWhole(std::string_view text) {
  if (text.find_first_not_of(kWhitespace) == std::string_view::npos) {
    return Fail(invalid("unexpected end of JSON input"));
  }
  boost::json::stream_parser p;
  boost::system::error_code ec;
  // write_some stops once one value is complete and reports how much it consumed, which lets the
  // code below name the first stray character: {"id":"a"} x fails on 'x'.
  size_t used = p.write_some(text.data(), text.size(), ec);
  // A value that runs to the end of the text (a bare number, a cut-off object) needs finish().
  if (!ec && !p.done()) p.finish(ec);
  if (ec == boost::json::error::incomplete) return Fail(invalid("unexpected end of JSON input"));
  if (ec) return Fail(invalid(ec.message()));
  std::string_view rest = text.substr(used);
  size_t extra = rest.find_first_not_of(kWhitespace);
  if (extra != std::string_view::npos) {
    return Fail(
        invalid("invalid character '" + std::string(1, rest[extra]) + "' after top-level value"));
  }
  // release needs a finished value; the finish call and the error checks above guarantee one.
  return p.release();
}

// Null and objects would also come out as "number", so the caller must rule them out first, as
// ParseInstanceState does.
const char* kindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::bool_:
      return "bool";
    default:
      return "number";
  }
}

}  // namespace

Result<InstanceState> ParseInstanceState(std::string_view text) {
  auto value = parseWhole(text);
  if (!value) return Fail(value.error());
  InstanceState state;
  if (value->is_null()) return state;  // "null" holds nothing to merge
  if (!value->is_object()) {
    return Fail(
        invalid(std::string("cannot unmarshal ") + kindName(*value) + " into instance state"));
  }
  const auto& obj = value->as_object();
  if (auto s = json::ReadString(obj, "id", state.Id); !s) return Fail(s.error());
  if (auto s = json::ReadString(obj, "api_token", state.ApiToken); !s) return Fail(s.error());
  if (auto s = json::ReadString(obj, "prev_api_token", state.PrevApiToken); !s)
    return Fail(s.error());
  // An absent or null time leaves the default. LoadInstanceState does not copy the time into the
  // Config, yet a malformed one still makes the load fail.
  if (const auto* at = json::Find(obj, "registered_at"); at != nullptr && !at->is_null()) {
    if (!at->is_string()) return Fail(invalid("registered_at: not an RFC 3339 time"));
    std::string_view text = at->get_string();
    auto t = ParseRFC3339(text);
    if (!t)
      return Fail(invalid("registered_at: cannot parse \"" + std::string(text) + "\" as RFC 3339"));
    state.RegisteredAt = *t;
  }
  return state;
}

Status LoadInstanceState(Config& cfg) {
  if (cfg.Instance.StatePath.empty()) return {};
  auto text = files::ReadFile(cfg.Instance.StatePath);
  if (!text) return {};  // never registered yet, or unreadable: start without an identity

  auto state = ParseInstanceState(*text);
  if (!state) return Fail("failed to parse instance state", state.error());

  if (!state->Id.empty()) cfg.Instance.Id = state->Id;
  // Both tokens are changed in a private copy and stored once, so readers never see a half-merged
  // pair. Empty members keep the old value: a file with only api_token "B" over the pair A, P
  // gives B, P. Load followed by Store is not one atomic step, so this belongs before other tasks
  // can replace the pair.
  TokenPair tokens = *cfg.Instance.Tokens.Load();
  if (!state->ApiToken.empty()) tokens.ApiToken = state->ApiToken;
  if (!state->PrevApiToken.empty()) tokens.PrevApiToken = state->PrevApiToken;
  cfg.Instance.Tokens.Store(std::move(tokens));
  return {};
}

// The time is formatted first because it is the only part that can fail.
Result<std::string> EncodeInstanceState(const InstanceState& state) {
  auto registeredAt = FormatRFC3339Nano(state.RegisteredAt);
  if (!registeredAt) return Fail(invalid("registered_at: year outside of range [0,9999]"));

  std::string out = "{\n";
  auto member = [&out](std::string_view key, std::string_view value, bool last) {
    out += "  ";
    json::AppendString(out, key);
    out += ": ";
    json::AppendString(out, value);
    out += last ? "\n" : ",\n";
  };
  member("id", state.Id, false);
  member("api_token", state.ApiToken, false);
  if (!state.PrevApiToken.empty()) member("prev_api_token", state.PrevApiToken, false);
  // registered_at is always written, so it can close the list without a comma whether or not
  // prev_api_token was left out.
  member("registered_at", *registeredAt, true);
  out += "}";
  return out;
}

// Only StatePath is taken from cfg; the token pair it holds stays as it was.
Status SaveInstanceState(const Config& cfg, std::string_view id, std::string_view apiToken,
                         std::string_view prevApiToken, const Time& registeredAt) {
  const std::string& path = cfg.Instance.StatePath;
  if (auto s = files::MkdirAll(files::ParentDir(path), 0700); !s)
    return Fail("failed to create state directory", s.error());

  // Encoding finishes before the file is touched, so a time that cannot be written leaves the old
  // identity in place.
  auto text = EncodeInstanceState(InstanceState{
      .Id = std::string(id),
      .ApiToken = std::string(apiToken),
      .PrevApiToken = std::string(prevApiToken),
      .RegisteredAt = registeredAt,
  });
  if (!text) return Fail("failed to encode state", text.error());

  // Written beside the old file and renamed over it: a crash mid-save leaves either the old
  // identity or the new one, never a truncated file that would stop the next start.
  if (auto s = files::WriteFileAtomic(path, *text, 0600); !s)
    return Fail("failed to write state", s.error());
  return {};
}

}  // namespace zeve::config
