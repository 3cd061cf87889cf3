/*
 * Keeps the registered instances in a map keyed by id and mirrors that map to a JSON file when a
 * state path is set. Load fills the map at startup; after that Register adds entries,
 * RequestRotation only raises a flag on them, and Heartbeat lowers the flag again when it issues a
 * new token. Register and a rotating Heartbeat rewrite the whole file through saveLocked. One
 * mutex covers the map, since calls can arrive on several server threads.
 */
#include "backend_state.hpp"

#include <openssl/rand.h>

#include <boost/json/object.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "crypto/ed25519.hpp"
#include "crypto/key_pair.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace zeve::devbackend {

// The text is twice as long as the byte count: 8 bytes give the 16 digits of an instance id, 32
// bytes the 64 digits of a token.
std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    std::abort();  // no randomness: nothing sensible to hand out
  }
  return crypto::HexEncode(raw);
}

// Two digits make one byte, high half first: "4f" gives 4 * 16 + 15 = 79. Empty text is well
// formed and gives an empty string, not nullopt.
std::optional<std::string> HexDecode(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]);
    int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

BackendState::BackendState(std::string registrationCode, std::string statePath)
    : registrationCode_(std::move(registrationCode)), statePath_(std::move(statePath)) {}

Status BackendState::Load() {
  if (statePath_.empty()) return {};
  std::ifstream in(statePath_, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = json::ParseFirst(text.str());
  if (!parsed || !parsed->is_object())
    return Fail("state file " + statePath_ + " is not a JSON object");
  const auto* list = json::Find(parsed->get_object(), "instances");
  if (list == nullptr || !list->is_array()) return {};
  std::lock_guard lock(mu_);
  for (const auto& v : list->get_array()) {
    if (!v.is_object()) continue;
    Instance inst;
    const auto& o = v.get_object();
    if (!json::ReadString(o, "id", inst.id) || !json::ReadString(o, "publicKey", inst.publicKey) ||
        !json::ReadString(o, "apiToken", inst.apiToken) ||
        !json::ReadString(o, "prevApiToken", inst.prevApiToken) || inst.id.empty()) {
      return Fail("state file " + statePath_ + " holds a malformed instance");
    }
    // std::move is only a cast, so inst.id is still intact when it picks the slot. A repeated id
    // keeps the last entry.
    instances_[inst.id] = std::move(inst);
  }
  return {};
}

// The caller must hold mu_; the mutex is not recursive, so locking it here would deadlock.
// rotatePending is not written, so a pending rotation ends with the process.
Status BackendState::saveLocked() {
  if (statePath_.empty()) return {};
  json::Writer w;
  w.BeginObject().Key("instances").BeginArray();
  for (const auto& [id, inst] : instances_) {
    w.BeginObject();
    w.Member("id", inst.id);
    w.Member("publicKey", inst.publicKey);
    w.Member("apiToken", inst.apiToken);
    w.Member("prevApiToken", inst.prevApiToken);
    w.EndObject();
  }
  w.EndArray().EndObject();
  // The text goes to a side file and replaces the real one by rename, so a failed write leaves the
  // previous state untouched. The inner block closes the stream before the rename.
  const std::string tmp = statePath_ + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << w.str() << "\n";
    if (!out.flush()) return Fail("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), statePath_.c_str()) != 0)
    return Fail("cannot replace " + statePath_);
  return {};
}

Result<Instance> BackendState::Register(std::string_view publicKeyPem) {
  // The key must be one the heartbeat can be checked against.
  auto usable = crypto::VerifyEd25519(publicKeyPem, "", std::string(64, '\0'));
  // Only an error matters here. A plain false merely says that the 64 zero bytes are no valid
  // signature, which is expected.
  if (!usable) return Fail("invalid public key", usable.error());

  Instance inst{
      .id = "inst-" + RandomHex(8),
      .publicKey = std::string(publicKeyPem),
      .apiToken = RandomHex(32),
      .prevApiToken = {},
  };
  std::lock_guard lock(mu_);
  instances_[inst.id] = inst;
  if (auto s = saveLocked(); !s) return Fail(s.error());
  return inst;
}

HeartbeatOutcome BackendState::Heartbeat(std::string_view instanceId, std::string_view body,
                                         std::string_view signatureHex, bool rotateRequested) {
  HeartbeatOutcome out;
  std::lock_guard lock(mu_);
  auto it = instances_.find(instanceId);
  if (it == instances_.end()) return out;
  out.known = true;
  auto signature = HexDecode(signatureHex);
  if (!signature) return out;
  auto verified = crypto::VerifyEd25519(it->second.publicKey, body, *signature);
  // An error from the check and a false result both count as not verified, so neither can reach
  // the rotation below.
  out.verified = verified && *verified;
  if (!out.verified) return out;
  if (rotateRequested || it->second.rotatePending) {
    // The current token must be copied before it is overwritten. Starting from token A, one
    // rotation leaves A as previous and B as current; the next drops A and keeps B as previous.
    it->second.prevApiToken = it->second.apiToken;
    it->second.apiToken = RandomHex(32);
    it->second.rotatePending = false;
    out.newToken = it->second.apiToken;
    (void)saveLocked();
  }
  return out;
}

int BackendState::RequestRotation(std::string_view instanceId) {
  std::lock_guard lock(mu_);
  int marked = 0;
  for (auto& [id, inst] : instances_) {
    // An empty id matches every instance; an unknown id matches none and the count stays 0.
    if (instanceId.empty() || id == instanceId) {
      inst.rotatePending = true;
      ++marked;
    }
  }
  return marked;
}

std::string BackendState::InstancesJSON() {
  std::lock_guard lock(mu_);
  json::Writer w;
  w.BeginArray();
  for (const auto& [id, inst] : instances_) {
    w.BeginObject();
    w.Member("id", inst.id);
    w.Member("apiToken", inst.apiToken);
    w.Member("prevApiToken", inst.prevApiToken);
    w.Member("rotatePending", inst.rotatePending);
    w.EndObject();
  }
  w.EndArray();
  return w.Take();
}

}  // namespace zeve::devbackend
