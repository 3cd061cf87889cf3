/*
 * Turns times into UTC text and reads text back; a value that cannot be converted comes out as
 * nullopt, empty text or the zero time, depending on the function.
 */
#include "db/internal/time_forms.hpp"

#include "util/text.hpp"

namespace zeve::db {

std::optional<std::string> FormatLogKeyTime(const Time& t) {
  std::string out;
  if (!AppendRFC3339Nano(out, t.UTC())) return std::nullopt;
  return out;
}

std::string FormatRFC3339OrEmpty(const Time& t) {
  if (t.IsZero()) return {};
  return FormatRFC3339(t.UTC()).value_or(std::string());
}

Time ParseTimeRFC3339(std::string_view text) {
  std::string_view trimmed = text::TrimSpace(text);
  if (trimmed.empty()) return Time{};
  return ParseRFC3339(trimmed).value_or(Time{});
}

}  // namespace zeve::db
