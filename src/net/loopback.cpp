/*
 * Tells loopback hosts from others by comparing and parsing text, without a name lookup.
 */
#include "net/loopback.hpp"

#include <boost/asio/ip/address.hpp>

#include <string>

#include "util/text.hpp"

namespace zeve::net {

bool IsLoopbackHost(std::string_view host) {
  if (text::EqualFoldAscii(host, "localhost")) return true;
  // Turns "[::1]" into "::1", since make_address takes no brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

}  // namespace zeve::net
