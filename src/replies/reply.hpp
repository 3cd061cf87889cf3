// The JSON replies every route shares: the error body of a refusal and the plain JSON success
// reply (Content-Type application/json, compact body, one trailing line feed).
#pragma once

#include <string>
#include <string_view>

#include "net/request.hpp"

namespace zeve::replies {

// The body of every error reply, written in this member order; Code is left out when empty.
struct StandardErrorResponse {
  std::string Error = "error";
  std::string Code;
  std::string Message;
};

// The compact JSON of the error body followed by one line feed.
std::string EncodeStandardErrorResponse(const StandardErrorResponse& body);

// An error reply with the status, code and message.
net::Response ErrorResponse(net::http::status status, std::string_view code,
                            std::string_view message);

// A JSON reply whose body is the given compact JSON text; the line feed is added here.
net::Response JSONResponse(net::http::status status, std::string json);

}  // namespace zeve::replies
