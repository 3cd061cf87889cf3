/*
 * Turns the raw text of two environment variables into rotation settings; text that cannot be read
 * gives the switched-off value instead of an error.
 */
#include "workers/rotation_settings.hpp"

#include <charconv>
#include <cstdlib>

#include "util/text.hpp"

namespace zeve::workers {

bool ParseRotateOnStart(std::string_view value) { return text::TrimSpace(value) == "1"; }

int64_t ParseRotateEveryHours(std::string_view value) {
  value = text::TrimSpace(value);
  // from_chars takes a leading "-" but not a "+".
  if (value.size() > 1 && value.front() == '+' && value[1] != '-') value.remove_prefix(1);
  int64_t hours = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), hours);
  // Reaching the last character is required because from_chars stops quietly at the first
  // non-digit: "12h" yields 12 with end at "h", so the result is 0. A number too large for int64_t
  // sets ec.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return 0;
  return hours > 0 ? hours : 0;
}

RotationSettings RotationSettingsFromEnv() {
  auto env = [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
  };
  return RotationSettings{
      .rotateOnStart = ParseRotateOnStart(env(kRotateOnStartEnv)),
      .rotateEveryHours = ParseRotateEveryHours(env(kRotateEveryHoursEnv)),
  };
}

}  // namespace zeve::workers
