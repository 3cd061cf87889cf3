// The text forms of times the store uses outside its JSON values: log-key times, listing times
// and the lenient reading of imported times.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/time.hpp"

namespace zeve::db {

// UTC, RFC 3339 with up to nine fraction digits (trailing zeros dropped), ending in "Z".
// nullopt when the year lies outside 0..9999.
std::optional<std::string> FormatLogKeyTime(const Time& t);
// Empty for the zero time, else UTC to whole seconds ending in "Z" (empty as well when the year
// cannot be written).
std::string FormatRFC3339OrEmpty(const Time& t);
// Trimmed RFC 3339 with or without a fraction; empty or unreadable text gives the zero time.
Time ParseTimeRFC3339(std::string_view text);

}  // namespace zeve::db
