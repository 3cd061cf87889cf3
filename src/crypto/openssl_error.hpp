// Turns the calling thread's OpenSSL error queue into one readable message and clears it. Every
// OpenSSL call site of the node reports its failures through this one formatter.
#pragma once

#include <string>
#include <string_view>

namespace zeve::crypto {

// "library: reason" of the earliest queued error (the root cause), or fallback when the queue is
// empty. The queue is emptied either way.
std::string TakeOpenSslError(std::string_view fallback);

}  // namespace zeve::crypto
