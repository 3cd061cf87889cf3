/*
 * Pops one queue entry for the message and drops the rest, so a later failure on the same thread
 * cannot pick up a stale error.
 */
#include "autoupdate/openssl_error.hpp"

#include <openssl/err.h>

namespace zeve::autoupdate {

std::string takeOpenSslError(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  std::string message;
  if (code != 0) {
    const char* lib = ERR_lib_error_string(code);
    const char* reason = ERR_reason_error_string(code);
    // Without a library name the message is the reason alone.
    if (lib != nullptr) message.append(lib).append(": ");
    message.append(reason != nullptr ? reason : "unknown error");
  } else {
    message.assign(fallback);
  }
  ERR_clear_error();
  return message;
}

}  // namespace zeve::autoupdate
