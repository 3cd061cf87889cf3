/*
 * Turns command-line arguments into SimOptions, or into a message to print. Numeric and duration
 * flags are first held as text, filled with the defaults, then parsed and range-checked one by one
 * after the flag set has read the arguments. Defaults therefore pass through the same readers as
 * typed values, and the helpers that print a default must produce text its reader accepts. The
 * first failure stops the checks and becomes the error message.
 */
#include "sim_options.hpp"

#include <charconv>
#include <cmath>

#include "cli/flags.hpp"
#include "util/duration.hpp"

namespace zeve::bridgesim {
namespace {

// Whole seconds print as "30s", others in milliseconds, such as "1500ms". Parts below a
// millisecond are dropped, so a finer default would not survive the trip through text.
std::string durationText(std::chrono::nanoseconds d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

// Plain to_chars writes the shortest text that reads back as the same double, so 0.2 stays "0.2".
// Its longest result fits in 32 characters, which is why the error code is not looked at.
std::string numberText(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The whole text must be consumed: "2.5" stops at the dot and is refused, as are empty text, a
// leading blank or plus sign, and numbers too large for int. On failure, out keeps its old value.
Status readInt(const std::string& name, const std::string& text, int min, int& out) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min) {
    return Fail("invalid value \"" + text + "\" for -" + name +
                ": want an integer >= " + std::to_string(min));
  }
  out = v;
  return {};
}

Status readRate(const std::string& name, const std::string& text, double& out) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars also accepts "inf" and "nan", and a NaN would pass the v < 0 test, hence isfinite.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < 0) {
    return Fail("invalid value \"" + text + "\" for -" + name + ": want a number >= 0");
  }
  out = v;
  return {};
}

Status readDuration(const std::string& name, const std::string& text,
                    std::chrono::nanoseconds& out) {
  auto d = ParseDuration(text);
  // Zero is let through, because several settings use it to mean none or unlimited.
  if (!d || d->count() < 0) {
    return Fail("invalid value \"" + text + "\" for -" + name + ": want a duration like 30s");
  }
  out = *d;
  return {};
}

}  // namespace

ParsedOptions ParseSimOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  SimOptions& o = parsed.options;
  // These strings must outlive flags.Parse, which writes through the pointers registered below. An
  // omitted flag leaves the default text in place.
  std::string servers = std::to_string(o.servers), players = std::to_string(o.playersPerServer),
              concurrency = std::to_string(o.concurrency), duration = durationText(o.duration),
              heartbeat = durationText(o.heartbeatEvery), deltaRate = numberText(o.deltaRate),
              logRate = numberText(o.logRate), timeout = durationText(o.timeout),
              report = durationText(o.reportEvery), seed = "0";

  cli::FlagSet flags("bridge-sim");
  // The URL, key, prefix and file name go straight into the options and get no check here.
  flags.String("url", &o.url, "Base URL of the node");
  flags.String("api-key", &o.apiKey, "X-API-Key sent by every simulated server");
  flags.String("servers", &servers, "Number of simulated game servers");
  flags.String("server-prefix", &o.serverPrefix, "Server ids are this prefix and a number");
  flags.String("duration", &duration, "How long to run (0: until interrupted)");
  flags.String("heartbeat-every", &heartbeat, "Heartbeat interval per server (0: none)");
  flags.String("delta-rate", &deltaRate, "Player deltas per server per second (0: none)");
  flags.String("log-rate", &logRate, "Log lines per server per second (0: none)");
  flags.String("players", &players, "Players per server that join and leave");
  flags.String("concurrency", &concurrency, "Requests in flight at most");
  flags.String("timeout", &timeout, "Time-out of one request");
  flags.String("report-every", &report, "Interval of progress lines (0: summary only)");
  flags.String("seed", &seed, "Random seed (0: from the clock)");
  flags.String("acked-file", &o.ackedFile,
               "Write \"<server id> [<n>]\" there for every log line answered 200");

  auto result = flags.Parse(args);
  // Help is handled before the values are read, so a bad value elsewhere does not hide the usage
  // text.
  if (result.outcome == cli::FlagSet::Outcome::kHelp) {
    parsed.outcome = ParseOutcome::kHelp;
    parsed.message = flags.Usage();
    return parsed;
  }
  // Starts as success. Each step below runs only while that holds, so the first problem is the one
  // reported: with -servers 0 and -players x, only servers is mentioned.
  Status status;
  if (result.outcome == cli::FlagSet::Outcome::kError) {
    status = Fail(result.error);
  } else if (!flags.Rest().empty()) {
    status = Fail("unexpected argument: " + flags.Rest().front());
  }
  if (status) status = readInt("servers", servers, 1, o.servers);
  if (status) status = readInt("players", players, 1, o.playersPerServer);
  if (status) status = readInt("concurrency", concurrency, 1, o.concurrency);
  if (status) status = readDuration("duration", duration, o.duration);
  if (status) status = readDuration("heartbeat-every", heartbeat, o.heartbeatEvery);
  if (status) status = readRate("delta-rate", deltaRate, o.deltaRate);
  if (status) status = readRate("log-rate", logRate, o.logRate);
  if (status) status = readDuration("timeout", timeout, o.timeout);
  if (status) status = readDuration("report-every", report, o.reportEvery);
  if (status) {
    // Read separately from readInt because the seed is unsigned 64-bit; from_chars refuses a minus
    // sign for such a type.
    auto [end, ec] = std::from_chars(seed.data(), seed.data() + seed.size(), o.seed);
    if (ec != std::errc() || end != seed.data() + seed.size()) {
      status = Fail("invalid value \"" + seed + "\" for -seed");
    }
  }
  // The outcome stays kRun unless set here. After an error the options may be partly filled in, so
  // the outcome must be checked before they are used.
  if (!status) {
    parsed.outcome = ParseOutcome::kError;
    parsed.message = status.error().message() + "\n" + flags.Usage();
  }
  return parsed;
}

}  // namespace zeve::bridgesim
