// The router the edge HTTP server serves: the edge API's routes over the store, the
// configuration and the key manager.
#pragma once

#include "config/config.hpp"
#include "crypto/crypto.hpp"
#include "db/database.hpp"
#include "net/router.hpp"
#include "util/error.hpp"

namespace zeve::core {

Result<net::Router> NewEdgeRouter(db::Database& db, config::Config& cfg, crypto::Manager& keys);

}  // namespace zeve::core
