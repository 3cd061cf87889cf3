/*
 * Decides from the text of a Host header alone whether the listener answers it; no name is looked
 * up. A leading bracket selects the IPv6 branch, and other values are split at the first colon,
 * tried as an IPv4 literal and then compared with localhost and the listed names.
 */
#include "status/host_check.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

#include "util/text.hpp"

namespace zeve::status {
namespace {

// Checks the shape only: "8080" passes, while an empty string, "80a" and "123456" do not.
bool isPort(std::string_view s) {
  return !s.empty() && s.size() <= 5 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Four decimal numbers of 0 to 255 joined by dots: the only IPv4 form a browser sends. Checked
// here because some platforms' parsers also take "127.1" or "0x7f.0.0.1".
bool isDottedQuad(std::string_view s) {
  int parts = 0;
  while (true) {
    // Without a further dot, end is npos and substr takes all that is left, which makes this the
    // last part.
    std::size_t end = s.find('.');
    std::string_view part = s.substr(0, end);
    // The limit of three digits keeps value at 999 or less, so the sum below cannot overflow. It
    // also ends "1.2.3." with false, because the last dot leaves an empty part.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    int value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    if (value > 255) return false;
    ++parts;
    if (end == std::string_view::npos) break;
    s.remove_prefix(end + 1);
  }
  return parts == 4;
}

// A host name without one final dot.
std::string_view withoutFinalDot(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return name;
}

}  // namespace

bool HostAllowed(std::string_view host, const std::vector<std::string>& allowedNames) {
  boost::system::error_code ec;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    // After the bracket there may be nothing or a colon with a port, so "[::1]:80" goes on and
    // "[::1]x" is refused.
    if (!rest.empty() && !(rest.front() == ':' && isPort(rest.substr(1)))) return false;
    boost::asio::ip::make_address_v6(std::string(host.substr(1, close - 1)), ec);
    return !ec;
  }
  std::string_view name = host;
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    // An IPv6 address without brackets ends here: "::1" splits at its first colon and leaves ":1",
    // which is not a port.
    if (!isPort(host.substr(colon + 1))) return false;
    name = host.substr(0, colon);
  }
  if (name.empty()) return false;
  if (isDottedQuad(name)) {
    boost::asio::ip::make_address_v4(std::string(name), ec);
    if (!ec) return true;
  }
  name = withoutFinalDot(name);
  // A lone "." is empty by now; without this test it would equal an empty entry in allowedNames.
  if (name.empty()) return false;
  if (text::EqualFoldAscii(name, "localhost")) return true;
  return std::any_of(allowedNames.begin(), allowedNames.end(), [&](const std::string& allowed) {
    return text::EqualFoldAscii(withoutFinalDot(allowed), name);
  });
}

}  // namespace zeve::status
