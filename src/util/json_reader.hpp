// Reading JSON request bodies and files the way every caller of the node expects: one JSON value
// (whatever follows it is not read), member names matched exactly or else without regard to
// letter case, absent or null members leave the field as it was, a value of the wrong JSON type
// makes the input invalid, integer fields refuse fractions and exponents.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace zeve::json {

// Parses the first JSON value of text; an empty text or a broken value is an error.
Result<boost::json::value> ParseFirst(std::string_view text);

// The member named name: exact match first, otherwise the first case-insensitive match.
const boost::json::value* Find(const boost::json::object& obj, std::string_view name);

// Field readers. Absent or null: out unchanged, success. Wrong type: error naming the field.
Status ReadString(const boost::json::object& obj, std::string_view name, std::string& out);
Status ReadInt(const boost::json::object& obj, std::string_view name, int64_t& out);
Status ReadBool(const boost::json::object& obj, std::string_view name, bool& out);
// Like the above, but records presence: absent or null leaves out as nullopt.
Status ReadOptionalString(const boost::json::object& obj, std::string_view name,
                          std::optional<std::string>& out);
Status ReadOptionalInt(const boost::json::object& obj, std::string_view name,
                       std::optional<int64_t>& out);
Status ReadOptionalBool(const boost::json::object& obj, std::string_view name,
                        std::optional<bool>& out);

// The integer a JSON value holds exactly (int64, or uint64 within range); nullopt otherwise.
std::optional<int64_t> AsInt(const boost::json::value& v);

}  // namespace zeve::json
