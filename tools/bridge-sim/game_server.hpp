// One simulated game server: its players (online or not) and the bridge calls it would make —
// heartbeats, player joins and leaves, log lines and its log-category announcement.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zeve::bridgesim {

enum class CallKind { kHeartbeat, kDelta, kLog, kCategories };
inline constexpr int kCallKinds = 4;
std::string_view CallKindName(CallKind kind);

struct SimCall {
  CallKind kind;
  std::string path;  // under the node's base URL
  std::string body;  // JSON
  // For a log line: the server id, a blank and the "[n]" its message begins with, which tells
  // this entry apart from every other one of the run.
  std::string tag;
};

class SimServer {
 public:
  SimServer(std::string id, int players, uint64_t seed);

  const std::string& id() const { return id_; }
  int online() const { return online_; }

  SimCall Heartbeat();
  // One player: a join of a player who is away, or a leave of one who is online (more leaves
  // as the server fills up).
  SimCall Delta();
  SimCall Log();
  SimCall Categories();

 private:
  std::string playerId(int index) const;

  std::string id_;
  std::mt19937_64 rng_;
  std::vector<bool> isOnline_;
  int online_ = 0;
  uint64_t logSeq_ = 0;
};

}  // namespace zeve::bridgesim
