// The bytes of a response's status line and header block, as the server sends them.
#pragma once

#include <string>

#include "net/request.hpp"

namespace zeve::net::detail {

// Appends the status line and header block of `res` to `out`: the handler's fields in their
// order, then the fields the server owns (Date, Content-Length from the body except on replies
// that never carry one, Connection when the version's default does not say it). Fields of the
// handler's with those names are left out. The caller sends the body after it, or nothing for HEAD
// and for 1xx, 204 and 304 replies (whose body must be empty: see BodyAllowed).
void AppendResponseHead(const Response& res, unsigned version, bool keepAlive, std::string& out);

// False for the statuses that never carry a body.
bool BodyAllowed(http::status status);

}  // namespace zeve::net::detail
