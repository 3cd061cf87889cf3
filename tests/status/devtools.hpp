// A headless chromium driven over its DevTools protocol (a WebSocket on loopback): navigate,
// evaluate script in the page, take a screenshot, and collect every console message, script
// exception and browser log entry the page caused.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace zeve::statustest {

class DevTools {
 public:
  // Starts chromium with a fresh profile under profileDir; false (with why) when it could not.
  bool Start(const std::string& profileDir, std::string& why);
  DevTools();
  ~DevTools();

  void Navigate(const std::string& url);
  // The value of a script expression (awaited when it is a promise).
  boost::json::value Evaluate(const std::string& expression);
  // Evaluates until the expression is true; false when the time-out passes first.
  bool WaitFor(const std::string& expression,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The page as PNG bytes.
  std::string Screenshot();

  // Console messages, exceptions and warning or error log entries seen so far.
  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  boost::json::value call(const std::string& method, boost::json::object params = {});
  void note(const boost::json::object& event);

  std::unique_ptr<testsupport::Process> browser_;
  struct Socket;
  std::unique_ptr<Socket> socket_;
  int nextId_ = 1;
  std::vector<std::string> problems_;
};

}  // namespace zeve::statustest
