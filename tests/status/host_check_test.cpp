// Which Host values the status listener answers, and when its address is worth a warning.
#include "status/host_check.hpp"

#include <gtest/gtest.h>

#include "status/exposure.hpp"

namespace zeve::status {
namespace {

// Covers the accepted spellings first: with or without a port, in any letter case and with a
// trailing dot.
TEST(HostAllowed, AddressLiteralsLocalhostAndListedNamesOnly) {
  // The second name is listed with a capital and a trailing dot but requested as "node-7.lan", so
  // the listed side has to be normalised as well.
  const std::vector<std::string> listed = {"status.example.test", "Node-7.lan."};
  struct Case {
    const char* host;
    // The refused hosts are near misses: IPv6 without complete brackets, an empty, non-numeric or
    // six-digit port, shortened or hexadecimal IPv4, and names that merely begin with an allowed
    // one.
    bool allowed;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:9180", true},
      {"10.1.2.3:80", true},
      {"[::1]", true},
      {"[::1]:9180", true},
      {"[fe80::1]:1", true},
      {"localhost", true},
      {"LOCALHOST:9180", true},
      {"localhost.", true},
      {"status.example.test", true},
      {"Status.Example.Test.:9180", true},
      {"node-7.lan", true},
      {"evil.example", false},
      {"evil.example:9180", false},
      {"", false},
      {"::1", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[::1]:", false},
      {"[evil.example]", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:http", false},
      {"127.0.0.1:123456", false},
      {"127.1", false},
      {"0x7f.0.0.1", false},
      {"127.0.0.1.evil.example", false},
      {"localhost.evil.example", false},
      {"status.example.test.evil.example", false},
      {":9180", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HostAllowed(c.host, listed), c.allowed) << c.host;
  // The same name is refused once the list is empty, so it was the list that admitted it.
  EXPECT_FALSE(HostAllowed("status.example.test", {}));
}

TEST(ExposureWarning, OnlyForAListenerBeyondLoopback) {
  struct Case {
    const char* listen;
    bool warned;
  } cases[] = {
      {"", false},
      {"127.0.0.1:9180", false},
      {"127.8.9.10:9180", false},
      {"[::1]:9180", false},
      {"localhost:9180", false},
      {":9180", true},
      {"0.0.0.0:9180", true},
      {"[::]:9180", true},
      {"192.168.1.5:9180", true},
      {"status.lan:9180", true},
  };
  for (const Case& c : cases) {
    auto warning = ExposureWarning(config::MetricsConfig{.Listen = c.listen});
    EXPECT_EQ(warning.has_value(), c.warned) << c.listen;
    if (warning) {
      // The warning has to quote the setting as written, so an operator can find it in the config.
      EXPECT_NE(warning->find(c.listen), std::string::npos) << *warning;
      EXPECT_NE(warning->find("server ids"), std::string::npos) << *warning;
    }
  }
}

}  // namespace
}  // namespace zeve::status
