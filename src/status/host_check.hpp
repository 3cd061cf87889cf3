// Which Host a request to the status listener may name. A web page the operator visits can point
// a name it controls at the node's address (DNS rebinding) and then read the listener as its own
// origin; it cannot make the browser send an address literal, "localhost" or a name the operator
// listed. Scrapers that address the node by IP keep working.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeve::status {

// True for a Host header value (with or without port) that is an IPv4 literal, a bracketed IPv6
// literal, "localhost" or one of allowedNames (letter case and a final dot do not matter).
// Anything else, an empty value included, is false.
bool HostAllowed(std::string_view host, const std::vector<std::string>& allowedNames);

}  // namespace zeve::status
