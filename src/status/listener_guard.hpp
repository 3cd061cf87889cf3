// What every route of the status listener does around its own work: refuses a Host it does not
// answer (421), refuses a method it does not serve, and sends the protective headers with
// whatever it answers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/router.hpp"
#include "replies/refusal.hpp"

namespace zeve::status {

// The policy of a reply that is data, not a page: it may do nothing once loaded.
inline constexpr std::string_view kDataPolicy = "default-src 'none'; frame-ancestors 'none'";

// Never framed, never sniffed into another type, never cached, no referrer; policy as given.
net::Response& Protect(net::Response& res, std::string_view policy);

// A route's own work once the Host and the method passed.
using Step = std::function<boost::asio::awaitable<replies::Outcome>(net::Request&)>;

// One row of the listener's route table: step behind the Host check, its replies protected with
// policy. A GET row answers HEAD too and refuses other methods with the plain-text 405; a POST
// row refuses them with the JSON one.
net::RouteRow ListenerRow(std::vector<std::string> allowedHosts, net::http::verb method,
                          std::string path, net::BodyLimit maxBody, Step step,
                          std::string_view policy = kDataPolicy);

// The policy of a page whose only script and style are its first inline <script> and <style>:
// those two by their SHA-256, connections to its own origin, nothing else.
std::string InlinePagePolicy(std::string_view page);

}  // namespace zeve::status
