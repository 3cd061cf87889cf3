// The one JSON writer of the node: compact output, "<" ">" "&" as \u003c \u003e \u0026,
// U+2028/U+2029 escaped, invalid UTF-8 as \ufffd, numbers in their shortest round-trip form.
// Struct-shaped output keeps the order the caller writes; map-shaped values (boost::json objects)
// are written with their keys sorted bytewise.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zeve::json {

// Appends s as a quoted JSON string.
void AppendString(std::string& out, std::string_view s);
// A number as ECMAScript's number-to-text conversion writes it: the shortest digits that read
// back as d, padded with zeros up to the decimal point ("12345678901234567000"), exponent form
// below 1e-6 and from 1e21 on ("1e-7", "1e+21"). Negative zero is "-0"; NaN and infinities are
// written as null.
std::string FormatNumber(double d);

class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view key);
  Writer& String(std::string_view s);
  Writer& Int(int64_t v);
  Writer& Uint(uint64_t v);
  Writer& Double(double v);
  Writer& Bool(bool v);
  Writer& Null();
  // A value already encoded as JSON, written as is.
  Writer& Raw(std::string_view json);
  // A parsed value; object keys sorted bytewise at every depth.
  Writer& Value(const boost::json::value& v);

  // Convenience for the common `"key":value` member.
  Writer& Member(std::string_view key, std::string_view s) { return Key(key).String(s); }
  Writer& Member(std::string_view key, const char* s) { return Key(key).String(s); }
  Writer& Member(std::string_view key, int64_t v) { return Key(key).Int(v); }
  Writer& Member(std::string_view key, int v) { return Key(key).Int(v); }
  Writer& Member(std::string_view key, bool v) { return Key(key).Bool(v); }

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }
  void Reserve(size_t n) { out_.reserve(n); }

 private:
  void beforeValue();

  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool afterKey_ = false;
};

// Compact JSON of a parsed value with sorted object keys.
std::string Serialize(const boost::json::value& v);

}  // namespace zeve::json
