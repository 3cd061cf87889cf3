// The backend side of key validation: the request the node sends and how it reads the reply.
#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <exception>

#include "bridge/auth.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace zeve::bridge {
namespace {

// Starts with "/" because BridgeBackendEndpoint strips the trailing ones from the base path:
// "/api/" becomes "/api/v1/bridge/ingest-url".
constexpr std::string_view kValidatePath = "/v1/bridge/ingest-url";

// Form encoding: everything but letters, digits and "-._~" escaped, blanks as "+".
std::string formEncode(std::string_view s) {
  // The option writes a blank as "+", so "a b&c" becomes "a+b%26c".
  return boost::urls::encode(s, boost::urls::unreserved_chars, boost::urls::encoding_opts(true));
}

// Header values must not carry control characters (a CR or LF would start a new header).
bool validHeaderValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters
    // without the cast. A tab is allowed.
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

// The base URL's query, decoded, without serverId, plus serverId; sorted by key (stable, so
// repeated keys keep their order) and form-encoded.
std::string composeQuery(boost::urls::url_view base, std::string_view serverId) {
  std::vector<std::pair<std::string, std::string>> params;
  if (base.has_query()) {
    for (auto param : base.params(boost::urls::encoding_opts(true))) {
      if (param.key.empty() && !param.has_value) continue;  // "a&&b", a lone "?"
      // Dropped so that the id being validated is the only one in the query.
      if (param.key == "serverId") continue;
      // A bare "flag" is sent as "flag=", since the loop below writes the "=" for every pair.
      params.emplace_back(param.key, param.has_value ? param.value : std::string());
    }
  }
  params.emplace_back("serverId", std::string(serverId));
  // A base query of "b=2&a=1&serverId=x" with the id "s 1" comes out as "a=1&b=2&serverId=s+1".
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string query;
  for (const auto& [key, value] : params) {
    if (!query.empty()) query += '&';
    query += formEncode(key);
    query += '=';
    query += formEncode(value);
  }
  return query;
}

}  // namespace

std::string BridgeBaseUrl(std::string_view backendUrl) {
  // White space goes first, since a trailing blank would hide the slashes: "/api// " becomes
  // "/api". Text of only blanks and slashes can end up empty, which BridgeBackendEndpoint refuses.
  std::string_view base = text::TrimSpace(backendUrl);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

Result<boost::urls::url> BridgeBackendEndpoint(std::string_view backendUrl, std::string_view path) {
  const std::string baseText = BridgeBaseUrl(backendUrl);
  if (baseText.empty()) return Fail("missing backend base url");
  // A relative reference such as "host/api" parses here and is refused below for its empty scheme.
  auto parsed = boost::urls::parse_uri_reference(baseText);
  if (!parsed) return Fail("invalid backend url: " + parsed.error().message());
  try {
    // An owning copy, because the parsed view points into baseText, which ends with this function.
    boost::urls::url url(*parsed);
    // Only a plain HTTP(S) call with a host may carry a key or a game server's data anywhere.
    if (url.scheme_id() != boost::urls::scheme::http &&
        url.scheme_id() != boost::urls::scheme::https) {
      return Fail("unsupported protocol scheme \"" + std::string(url.scheme()) + "\"");
    }
    if (!url.has_authority() || url.encoded_host().empty()) {
      return Fail("no host in backend url");
    }
    // BridgeBaseUrl sees only the end of the text, so a slash before a query, as in "/api/?x=1",
    // is still here and must be stripped again. Working on the encoded path leaves escapes such as
    // %2F as written.
    std::string fullPath(url.encoded_path());
    while (!fullPath.empty() && fullPath.back() == '/') fullPath.pop_back();
    fullPath += path;
    url.set_encoded_path(fullPath);
    url.remove_fragment();
    return url;
  } catch (const std::exception& e) {
    return Fail(std::string("invalid backend url: ") + e.what());
  }
}

Result<BridgeAuthRequest> BuildBridgeAuthRequest(std::string_view backendUrl,
                                                 std::string_view serverId,
                                                 std::string_view apiKey) {
  auto url = BridgeBackendEndpoint(backendUrl, kValidatePath);
  if (!url) return Fail(url.error());
  if (!validHeaderValue(apiKey)) return Fail("invalid header field value for \"X-API-Key\"");
  try {
    // composeQuery reads the old query through a view of this URL and returns its own string
    // before the query is replaced.
    url->set_encoded_query(composeQuery(*url, serverId));
    BridgeAuthRequest request;
    request.method = "GET";
    request.url = std::string(url->buffer());
    request.headers.emplace_back("X-API-Key", std::string(apiKey));
    request.timeout = BridgeAuthValidator::kBackendTimeout;
    return request;
  } catch (const std::exception& e) {
    return Fail(std::string("failed to build validation request: ") + e.what());
  }
}

Result<BridgeAuthVerdict> InterpretBridgeAuthReply(int status, std::string_view body,
                                                   std::string_view serverId) {
  if (status == 401) return BridgeAuthVerdict::kRejected;
  // Other statuses decide nothing about the key, so they are errors and a cached confirmation
  // survives them.
  if (status != 200) return Fail("backend validation failed: status=" + std::to_string(status));

  auto value = json::ParseFirst(body);
  if (!value) return Fail("invalid backend response", value.error());
  bool ok = false;
  std::string replyServerId;
  if (value->is_object()) {
    const auto& reply = value->get_object();
    if (auto read = json::ReadBool(reply, "ok", ok); !read) {
      return Fail("invalid backend response", read.error());
    }
    if (auto read = json::ReadString(reply, "serverId", replyServerId); !read) {
      return Fail("invalid backend response", read.error());
    }
  } else if (!value->is_null()) {  // null leaves both fields unset: not confirmed
    return Fail("invalid backend response: json: cannot read " +
                std::string(boost::json::to_string(value->kind())) + " as the validation reply");
  }
  if (ok && text::TrimSpace(replyServerId) == serverId) return BridgeAuthVerdict::kConfirmed;
  // A 200 with "ok" false or another server's id is a rejection, not an error, so askBackend also
  // drops the cached confirmation.
  return BridgeAuthVerdict::kRejected;
}

}  // namespace zeve::bridge
