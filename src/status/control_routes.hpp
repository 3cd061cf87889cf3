// The metrics listener's one route that changes something: a checkpoint of the store for
// `zeve -backup` while the node runs. It needs the secret of this start in X-Zeve-Control; the
// edge token is never involved.
#pragma once

#include <string>
#include <vector>
#include <string_view>

#include "db/database.hpp"
#include "net/router.hpp"
#include "util/error.hpp"

namespace zeve::status {

inline constexpr std::string_view kCheckpointPath = "/control/checkpoint";
inline constexpr std::string_view kControlSecretHeader = "X-Zeve-Control";

// POST {"dir": "<absolute path that does not exist yet>"}: the store's checkpoint is written
// there by the node's own process, on a thread of its own (the listener's I/O thread goes on).
// 200 {"dir": ...}; 401 without the right secret; 400 for a bad body; 500 with the store's error.
Status AddControlRoutes(net::Router& router, db::Database& db, std::string secret,
                        const std::vector<std::string>& allowedHosts);

}  // namespace zeve::status
