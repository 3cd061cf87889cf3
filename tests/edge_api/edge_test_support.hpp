// Helpers for the edge API tests: the node's router served on a loopback port the OS picks over
// a real store in a temporary directory, a blocking client for it, and a stand-in for the Steam
// community site that answers profile documents.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "db/database.hpp"
#include "listeners/edge_listener.hpp"
#include "net/http_client.hpp"
#include "net/server.hpp"
#include "support/run_to_completion.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace zeve::edge_api::testing {

inline constexpr std::string_view kToken = "edge-token-current";

struct Reply {
  int status = 0;
  std::string contentType;
  std::string body;
};

// A node: store, configuration (current edge token kToken, no previous one) and the router of
// BuildRouter on 127.0.0.1.
class EdgeNode {
 public:
  // ioThreads: the HTTP server's I/O threads.
  explicit EdgeNode(listeners::RouterOptions options = {}, std::size_t ioThreads = 2,
                    config::EnvironmentConfig env = {});
  ~EdgeNode();
  EdgeNode(const EdgeNode&) = delete;
  EdgeNode& operator=(const EdgeNode&) = delete;

  db::Database& db() { return *db_; }
  config::Config& config() { return cfg_; }
  std::string Url(std::string_view pathAndQuery) const;

  // Requests; token is sent as X-Zeve-Token unless empty.
  Reply Send(std::string_view method, std::string_view pathAndQuery, std::string body = {},
             std::string_view token = kToken) const;
  Reply Get(std::string_view pathAndQuery, std::string_view token = kToken) const {
    return Send("GET", pathAndQuery, {}, token);
  }
  Reply Post(std::string_view pathAndQuery, std::string body) const {
    return Send("POST", pathAndQuery, std::move(body));
  }

 private:
  testsupport::TempDir dir_;
  config::Config cfg_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<net::Server> server_;
  net::HttpClient client_;
};

struct SteamProfile {
  std::string id;  // 64-bit Steam id
  int status = 200;
  std::string document;
};

// Answers GET /profiles/<id>/?xml=1 for the given profiles (other paths: 404) and counts the
// lookups per id; Url() is the node's Env.SteamCommunityUrl.
class FakeSteam {
 public:
  explicit FakeSteam(std::vector<SteamProfile> profiles);
  ~FakeSteam();
  FakeSteam(const FakeSteam&) = delete;
  FakeSteam& operator=(const FakeSteam&) = delete;

  int Lookups(const std::string& id) const;
  std::string Url() const;

 private:
  struct Counts {
    mutable std::mutex mu;
    std::map<std::string, int> lookups;
  };
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
  std::unique_ptr<net::Server> server_;
  testsupport::ScopedEnv env_;  // no proxy
};

using testsupport::RunToCompletion;

// A profile document carrying the address as the site does, inside CDATA.
std::string ProfileDocument(std::string_view avatarUrl);

// A migration player row as JSON; the fields given are added to the required ids.
std::string PlayerRowJson(std::string_view playerId, std::string_view serverId,
                          std::string_view extraMembers = {});

}  // namespace zeve::edge_api::testing
