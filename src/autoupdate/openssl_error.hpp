// Turns the calling thread's OpenSSL error queue into one readable message and clears it.
#pragma once

#include <string>
#include <string_view>

namespace zeve::autoupdate {

// "library: reason" of the earliest queued error, or fallback when the queue is empty.
std::string takeOpenSslError(std::string_view fallback);

}  // namespace zeve::autoupdate
