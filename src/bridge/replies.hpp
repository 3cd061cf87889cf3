// The success replies of the bridge routes and the answer to a log entry's hand-off to the store.
#pragma once

#include <cstdint>
#include <string_view>

#include "net/request.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace zeve::bridge {

// {"ok":true,"serverId":...,"t":...}: t in UTC to whole seconds.
net::Response HeartbeatReply(std::string_view serverId, const Time& t);
// {"joined":...,"left":...,"ok":true,"serverId":...,"t":...}
net::Response PlayersDeltaReply(int64_t joined, int64_t left, std::string_view serverId,
                                const Time& t);
// {"logsEnabled":true,"ok":true,"serverId":...}
net::Response LogCategoriesReply(std::string_view serverId);

// The answer once the store was offered a log record: 200 {"ok":true,"serverId":...} when it was
// queued; 429 "BACKPRESSURE" when the queue was full (the game server sends it again); 500
// "DATABASE_ERROR" for any other failure.
net::Response LogHandOffReply(const Status& queued, std::string_view serverId);

}  // namespace zeve::bridge
