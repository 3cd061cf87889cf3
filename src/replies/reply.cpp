#include "api/response.hpp"

#include "util/json_writer.hpp"

namespace zeve::api {

namespace {
constexpr std::string_view kJSONContentType = "application/json";
}

std::string EncodeStandardErrorResponse(const StandardErrorResponse& body) {
  json::Writer w;
  w.Reserve(48 + body.Code.size() + body.Message.size());
  w.BeginObject().Member("error", body.Error);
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
  json.push_back('\n');
  return net::MakeResponse(status, kJSONContentType, std::move(json));
}

net::Response MethodNotAllowed(std::string_view method) {
  return ErrorResponse(net::http::status::method_not_allowed, "METHOD_NOT_ALLOWED",
                       "Only " + std::string(method) + " method is allowed");
}

net::Response DatabaseError(std::string_view what, const Error& error) {
  return ErrorResponse(net::http::status::internal_server_error, "DATABASE_ERROR",
                       std::string(what) + error.message());
}

}  // namespace zeve::api
