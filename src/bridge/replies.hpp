// The success replies of the bridge routes and the refusal of a log entry the store did not take.
#pragma once

#include <cstdint>
#include <string_view>

#include "net/request.hpp"
#include "replies/refusal.hpp"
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

// {"ok":true,"serverId":...}: the log entry is stored.
net::Response LogStoredReply(std::string_view serverId);

// What the detail of a log entry's store failure starts with.
inline constexpr std::string_view kLogInsertFailed = "Failed to insert log: ";

// The refusal of a log entry the store did not take: BACKPRESSURE when its queue was full (the
// game server sends it again), DATABASE_ERROR for any other failure.
replies::Refused LogHandOffRefusal(const Error& error);

}  // namespace zeve::bridge
