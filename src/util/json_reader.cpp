/*
 * Turns request text into a Boost.JSON value and copies single members of an object into typed
 * fields. ParseFirst comes first; the readers then look members up through present and Find, check
 * the kind and assign. Each assigns only after its check has passed, so a failed read leaves the
 * caller's field as it was.
 */
#include "util/json_reader.hpp"

#include <boost/json/error.hpp>
#include <boost/json/parser.hpp>

#include <limits>
#include <utility>

#include "util/text.hpp"

namespace zeve::json {
namespace {

std::unexpected<Error> typeError(std::string_view name, std::string_view want) {
  return Fail(
      "json: cannot unmarshal into field " + std::string(name) + " of type " + std::string(want),
      errc::kInvalid);
}

// Folds absent and null into one null pointer, so that the readers treat both as nothing to read.
const boost::json::value* present(const boost::json::object& obj, std::string_view name) {
  const boost::json::value* v = Find(obj, name);
  return (v == nullptr || v->is_null()) ? nullptr : v;
}

}  // namespace

Result<boost::json::value> ParseFirst(std::string_view text) {
  boost::json::parser p;
  boost::system::error_code ec;
  // write_some stops after the first complete value instead of failing on what follows it; a value
  // cut off midway sets ec.
  p.write_some(text.data(), text.size(), ec);
  if (ec) {
    // Empty or all-blank text gets a fixed message in place of the parser's own.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return Fail("unexpected end of JSON input", errc::kInvalid);
    }
    return Fail(ec.message(), errc::kInvalid);
  }
  return p.release();
}

const boost::json::value* Find(const boost::json::object& obj, std::string_view name) {
  if (auto it = obj.find(name); it != obj.end()) return &it->value();
  // Reached only without an exact match, so with members "ID" and "id" a lookup of "id" never
  // takes "ID". The scan is linear in the number of members.
  for (const auto& kv : obj) {
    if (text::EqualFoldAscii(kv.key(), name)) return &kv.value();
  }
  return nullptr;
}

std::optional<int64_t> AsInt(const boost::json::value& v) {
  if (v.is_int64()) return v.get_int64();
  // An unsigned value passes up to 9223372036854775807; one more would turn negative in the cast,
  // so it yields nullopt. Numbers such as 1.0 or 1e3 are parsed as doubles and fall through as
  // well.
  if (v.is_uint64() &&
      v.get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(v.get_uint64());
  }
  return std::nullopt;
}

Status ReadString(const boost::json::object& obj, std::string_view name, std::string& out) {
  const auto* v = present(obj, name);
  if (v == nullptr) return {};
  if (!v->is_string()) return typeError(name, "string");
  out.assign(v->get_string().data(), v->get_string().size());
  return {};
}

Status ReadInt(const boost::json::object& obj, std::string_view name, int64_t& out) {
  const auto* v = present(obj, name);
  if (v == nullptr) return {};
  auto i = AsInt(*v);
  if (!i) return typeError(name, "int64");
  out = *i;
  return {};
}

Status ReadBool(const boost::json::object& obj, std::string_view name, bool& out) {
  const auto* v = present(obj, name);
  if (v == nullptr) return {};
  if (!v->is_bool()) return typeError(name, "bool");
  out = v->get_bool();
  return {};
}

Status ReadOptionalString(const boost::json::object& obj, std::string_view name,
                          std::optional<std::string>& out) {
  if (present(obj, name) == nullptr) return {};
  // Read into a local first: a wrong type must not leave out engaged with an empty string.
  std::string value;
  if (Status read = ReadString(obj, name, value); !read) return read;
  out = std::move(value);
  return {};
}

Status ReadOptionalInt(const boost::json::object& obj, std::string_view name,
                       std::optional<int64_t>& out) {
  if (present(obj, name) == nullptr) return {};
  int64_t value = 0;
  if (Status read = ReadInt(obj, name, value); !read) return read;
  out = value;
  return {};
}

Status ReadOptionalBool(const boost::json::object& obj, std::string_view name,
                        std::optional<bool>& out) {
  const auto* v = present(obj, name);
  if (v == nullptr) return {};
  if (!v->is_bool()) return typeError(name, "bool");
  out = v->get_bool();
  return {};
}

}  // namespace zeve::json
