// Error codes of the store beyond the common ones in util/error.hpp.
#pragma once

#include <string_view>

namespace zeve::db {

// The log writer refused a record because the log queue is full ("log queue full").
inline constexpr std::string_view kLogQueueFull = "log_queue_full";
// The store refuses writes after a background error (disk full, out of descriptors) until it
// has recovered; the error's text is RocksDB's.
inline constexpr std::string_view kStoreFailing = "store_failing";

}  // namespace zeve::db
