// The log route's wait for its record to be stored: the awaiting coroutine is suspended (no I/O
// thread waits) and resumed on its own executor once the log writer has put the record in the
// write-ahead log, or has refused it or failed to write it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "db/database.hpp"
#include "util/error.hpp"

namespace zeve::bridge {

// No error once the record is stored; otherwise the refusal or the store's error. The log is
// released as soon as it is queued: while the call waits, only the queue holds its record.
boost::asio::awaitable<Status> WriteServerLogAndWait(db::Database& db, db::ServerLog log);

}  // namespace zeve::bridge
