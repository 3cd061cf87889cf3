// Error values. Every operation returns Result<T> or Status; errors wrap their cause with a
// lower-case context ("failed to read config file: " + cause) and keep it so callers can still
// recognise the underlying kind through Is().
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zeve {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::string code = {})
      : message_(std::move(message)), code_(std::move(code)) {}

  // "context: cause", keeping the cause (and its code) reachable.
  static Error Wrap(std::string_view context, Error cause) {
    Error e(std::string(context) + ": " + cause.message_);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  // Stable machine-readable kind ("not_found", "conflict", ...); empty for plain errors.
  const std::string& code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps carries the given code.
  bool Is(std::string_view code) const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (!code.empty() && e->code_ == code) return true;
    }
    return false;
  }

 private:
  std::string message_;
  std::string code_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, std::string code = {}) {
  return std::unexpected<Error>(Error(std::move(message), std::move(code)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> Fail(std::string_view context, Error cause) {
  return std::unexpected<Error>(Error::Wrap(context, std::move(cause)));
}

// Common codes.
namespace errc {
inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kConflict = "conflict";
inline constexpr std::string_view kClosed = "closed";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kInvalid = "invalid";
}  // namespace errc

}  // namespace zeve
