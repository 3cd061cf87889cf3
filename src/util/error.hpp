// Error values. Every operation returns Result<T> or Status; errors wrap their cause with a
// lower-case context ("failed to read config file: " + cause) and keep it so callers can still
// recognise the underlying kind through Is().
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zeve {

// The kinds of failure a caller acts on; every other failure is kNone and only its message
// matters. Closed: a new kind is added here, never made up at the call site.
enum class ErrorCode : std::uint8_t {
  kNone,
  kNotFound,
  kConflict,  // a conflicting commit, a route registered twice
  kClosed,    // the store is closing or closed
  kTimeout,
  kInvalid,           // input that does not parse or breaks a rule
  kResponseTooLarge,  // an HTTP client reply past its size limit
  kCanceled,          // an HTTP client call cut off by a stop or a shutdown
  kLogQueueFull,      // the log writer's queue has no room; the caller retries later
  kStoreFailing,      // the store refuses writes after a background error until it recovers
};

// errc::kNotFound and so on: the codes by their short names.
namespace errc {
using enum ErrorCode;
}  // namespace errc

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorCode code = ErrorCode::kNone)
      : message_(std::move(message)), code_(code) {}

  // "context: cause", keeping the cause (and its code) reachable.
  static Error Wrap(std::string_view context, Error cause) {
    Error e(std::string(context) + ": " + cause.message_);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  // The kind; kNone for plain errors.
  ErrorCode code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps carries the given code.
  bool Is(ErrorCode code) const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (code != ErrorCode::kNone && e->code_ == code) return true;
    }
    return false;
  }

 private:
  std::string message_;
  ErrorCode code_ = ErrorCode::kNone;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorCode code = ErrorCode::kNone) {
  return std::unexpected<Error>(Error(std::move(message), code));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> Fail(std::string_view context, Error cause) {
  return std::unexpected<Error>(Error::Wrap(context, std::move(cause)));
}

}  // namespace zeve
