// The development backend: a stand-in for the central backend on 127.0.0.1:4000 (the default
// build's backend address) for local runs, demos and end-to-end tests. It registers nodes,
// verifies their signed heartbeats, rotates edge tokens on request, validates bridge API keys
// and accepts forwarded bridge calls; each call is one line on standard error.

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "backend_state.hpp"
#include "bridge_keys.hpp"
#include "cli/flags.hpp"
#include "core/stop_signals.hpp"
#include "net/server.hpp"
#include "routes.hpp"
#include "util/console.hpp"

namespace {

constexpr const char* kDefaultRegistrationCode = "dev-registration-code";

// The whole text must be digits: "80x" stops early and fails, and so do empty text, a minus sign
// and a value too large for unsigned. On false, value may already have changed ("80x" leaves 80),
// so callers must not use it.
bool parseNumber(const std::string& text, unsigned& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Parsing into the wider unsigned first lets 65536 be refused; cast straight to 16 bits it would
// wrap to 0, which asks for any free port.
bool parsePort(const std::string& text, uint16_t& port) {
  unsigned value = 0;
  if (!parseNumber(text, value) || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zeve;

  std::string host = "127.0.0.1";
  std::string portText = "4000";
  std::string registrationCode = kDefaultRegistrationCode;
  std::string keysFile;
  std::string stateFile;
  std::string heartbeatDelayText = "0";
  std::string validateDelayText = "0";
  // The flags write through pointers to the locals above. Numbers stay text until parsing is done,
  // so that one check further down can validate them together.
  cli::FlagSet flags("devbackend");
  flags.String("host", &host, "Address to listen on");
  flags.String("port", &portText, "Port to listen on (0: any free port)");
  flags.String("registration-code", &registrationCode, "Registration code nodes must present");
  flags.String("keys-file", &keysFile,
               "Bridge API keys, one per line: <key> [<serverId>|*] (none: every key refused)");
  flags.String("state-file", &stateFile, "JSON file keeping registered instances across restarts");
  flags.String("heartbeat-delay-ms", &heartbeatDelayText,
               "Hold each heartbeat reply back this many milliseconds (a slow backend)");
  flags.String("validate-delay-ms", &validateDelayText,
               "Hold each bridge key validation reply back this many milliseconds");
  // Skips the program name; with an argc of 0 the range is empty instead of starting past its end.
  auto parsed = flags.Parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (parsed.outcome == cli::FlagSet::Outcome::kHelp) {
    std::fputs(flags.Usage().c_str(), stderr);
    return 0;
  }
  uint16_t port = 0;
  unsigned heartbeatDelayMs = 0;
  unsigned validateDelayMs = 0;
  // A flag error short-circuits the number checks. Bad usage exits with 2, while failures after
  // this point exit with 1.
  if (parsed.outcome == cli::FlagSet::Outcome::kError || !parsePort(portText, port) ||
      !parseNumber(heartbeatDelayText, heartbeatDelayMs) ||
      !parseNumber(validateDelayText, validateDelayMs)) {
    // An empty parser error means the flags themselves were fine and one of the three numbers was
    // not.
    std::fputs((parsed.error.empty() ? "invalid -port, -heartbeat-delay-ms or -validate-delay-ms"
                                     : parsed.error)
                   .c_str(),
               stderr);
    std::fputs(("\n" + flags.Usage()).c_str(), stderr);
    return 2;
  }

  // Before the server's threads start, so only the wait below takes the stop request.
  core::BlockStopSignals();

  auto keys = devbackend::BridgeKeys::Load(keysFile);
  if (!keys) {
    console::Log("devbackend: " + keys.error().message());
    return 1;
  }
  // keys and state are declared before the server, so they are destroyed after it; its handlers
  // hold references to both.
  devbackend::BackendState state(registrationCode, stateFile);
  // Loading finishes before the server starts, so no call can meet a half-filled state.
  if (auto s = state.Load(); !s) {
    console::Log("devbackend: " + s.error().message());
    return 1;
  }

  net::ServerOptions options;
  // With two threads, handlers can run at the same time, which is why BackendState locks.
  options.threads = 2;
  net::Server server(
      devbackend::NewBackendRouter(
          state, *keys,
          devbackend::RouteOptions{.heartbeatDelay = std::chrono::milliseconds(heartbeatDelayMs),
                                   .validateDelay = std::chrono::milliseconds(validateDelayMs)}),
      options);
  if (auto s = server.Start(host, port); !s) {
    console::Log("devbackend: cannot listen on " + host + ":" + portText + ": " +
                 s.error().message());
    return 1;
  }
  // The port comes from the server because it differs from the flag's text when that was 0.
  console::Out("devbackend listening on " + host + ":" + std::to_string(server.Port()) +
               " (registration code \"" + registrationCode + "\", " + std::to_string(keys->size()) +
               " bridge key(s))");

  // The main thread waits here while the server's threads answer calls; shutdown then gets a limit
  // of 5 seconds.
  core::WaitForStopSignal();
  (void)server.Shutdown(std::chrono::seconds(5));
  console::Out("devbackend stopped");
  return 0;
}
