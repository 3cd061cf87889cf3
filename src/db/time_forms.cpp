/*
 * Converts times to and from RFC 3339 text, formatting in UTC; outside log keys, the zero time
 * pairs with empty text and also stands for unreadable text.
 */
#include "db/time_forms.hpp"

#include "db/text.hpp"

namespace zeve::db {

std::optional<std::string> FormatLogKeyTime(const Time& t) { return FormatRFC3339Nano(t.UTC()); }

std::string FormatRFC3339OrEmpty(const Time& t) {
  if (t.IsZero()) return {};
  return FormatRFC3339(t.UTC()).value_or(std::string());
}

Time ParseTimeRFC3339(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return Time{};
  return ParseRFC3339(trimmed).value_or(Time{});
}

}  // namespace zeve::db
