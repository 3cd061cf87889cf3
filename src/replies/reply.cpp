/*
 * Builds the JSON replies. Error bodies are encoded here member by member, while success bodies
 * arrive as finished JSON text; both get one trailing line feed and the same content type.
 */
#include "replies/reply.hpp"

#include "util/json_writer.hpp"

namespace zeve::replies {

namespace {
constexpr std::string_view kJSONContentType = "application/json";
}

std::string EncodeStandardErrorResponse(const StandardErrorResponse& body) {
  json::Writer w;
  w.Reserve(48 + body.Code.size() + body.Message.size());
  w.BeginObject().Member("error", body.Error);
  // Without a code the body is {"error":"error","message":"..."}, with no empty "code" member.
  if (!body.Code.empty()) w.Member("code", body.Code);
  w.Member("message", body.Message).EndObject();
  std::string out = w.Take();
  out.push_back('\n');
  return out;
}

net::Response ErrorResponse(net::http::status status, std::string_view code,
                            std::string_view message) {
  StandardErrorResponse body;
  body.Code = code;
  body.Message = message;
  return net::MakeResponse(status, kJSONContentType, EncodeStandardErrorResponse(body));
}

net::Response JSONResponse(net::http::status status, std::string json) {
  // The text was taken by value, so it can be extended here and then moved into the response.
  json.push_back('\n');
  return net::MakeResponse(status, kJSONContentType, std::move(json));
}

}  // namespace zeve::replies
