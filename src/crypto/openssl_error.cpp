/*
 * Words the oldest OpenSSL error of the calling thread and drops the rest of the queue.
 */
#include "crypto/openssl_error.hpp"

#include <openssl/err.h>

namespace zeve::crypto {

std::string TakeOpenSslError(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  std::string message;
  if (code == 0) {
    message.assign(fallback);
  } else if (const char* reason = ERR_reason_error_string(code); reason != nullptr) {
    if (const char* lib = ERR_lib_error_string(code); lib != nullptr)
      message.append(lib).append(": ");
    message.append(reason);
  } else {
    // A code without a reason text is still reported, by its number.
    message = "openssl error " + std::to_string(code);
  }
  ERR_clear_error();
  return message;
}

}  // namespace zeve::crypto
