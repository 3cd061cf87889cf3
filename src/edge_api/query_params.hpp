// Reading the query parameters of the read endpoints: first value of a parameter, decoded as an
// HTML form encodes it; page numbers and page sizes with their fallbacks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zeve::edge_api {

// The first value of name in the raw (still encoded) query; empty when absent. Pairs with a
// broken escape or a semicolon are passed over, "+" reads as a blank.
std::string QueryValue(std::string_view rawQuery, std::string_view name);

// A decimal integer with an optional sign and nothing else; nullopt otherwise or on overflow.
std::optional<int64_t> parseDecimalInt(std::string_view text);

// The page number: 1 unless the text is a positive integer.
int64_t pageParam(std::string_view text);
// A page size from 1 to 200; nullopt for anything else.
std::optional<int64_t> pageSizeParam(std::string_view text);

inline constexpr int64_t kDefaultPageSize = 50;
inline constexpr int64_t kMaxPageSize = 200;

// Larger than any store can hold, yet far enough from the int64 limit that offset + page size
// arithmetic further down cannot overflow.
inline constexpr int64_t kMaxOffset = int64_t{1} << 62;

// size * (page - 1), capped at kMaxOffset instead of overflowing for absurd page numbers (such
// a page is simply past the end).
int64_t pageOffset(int64_t page, int64_t size);

}  // namespace zeve::edge_api
