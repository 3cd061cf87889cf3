/*
 * Builds compact JSON text by appending to one string. Writer puts in the commas and colons, while
 * AppendString escapes text and FormatNumber formats doubles. Callers open a container, write its
 * elements and close it in matching order; the nesting is not checked, so a missing End call gives
 * broken output. Value walks a parsed tree through the same public methods, so its output follows
 * the same rules as hand-written calls.
 */
#include "util/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/utf8.hpp"

namespace zeve::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes copied as they are: printable ASCII except the quote, the backslash and the three
// characters escaped so replies can be embedded in HTML.
constexpr auto kPlain = [] {
  // Entries from 0x80 up stay false, so multi-byte sequences leave the run and get checked. 0x7F
  // counts as plain, in agreement with the vector test, which flags only bytes below 0x20 or from
  // 0x80 up and the five characters. Both tests must change together.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
  return plain;
}();

// The end of the run of plain bytes starting at p. Texts are mostly plain, so the run is
// searched sixteen bytes at a time where the CPU allows.
const char* plainRunEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed comparison: bytes from 0x80 up count as negative, so this one test finds both
    // the control characters and the start of every multi-byte sequence.
    __m128i special = _mm_cmplt_epi8(v, space);
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, quote));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, backslash));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, lt));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, gt));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, amp));
    const int mask = _mm_movemask_epi8(special);
    // Bit i of the mask stands for byte i, so the count of trailing zeros is the offset of the
    // first special byte: for the text ab"c… the lowest set bit is 2 and p + 2 is returned.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && kPlain[static_cast<unsigned char>(*p)]) ++p;
  // The scalar loop also finishes the last 0 to 15 bytes after the vector loop, which never reads
  // past end.
  return p;
}

template <typename Integer>
void appendInteger(std::string& out, Integer v) {
  char buf[24];  // the longest 64-bit integer is 20 digits and a sign
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);  // exact for plain text, the common case
  out.push_back('"');
  const char* const begin = s.data();
  const char* const end = begin + s.size();
  const char* p = begin;
  // Each round copies one plain run whole, then handles the single character that ended it, so p
  // always moves forward.
  while (p < end) {
    const char* run = p;
    p = plainRunEnd(p, end);
    if (p != run) out.append(run, static_cast<size_t>(p - run));
    if (p == end) break;

    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      ++p;
      continue;
    }
    char32_t cp = 0;
    const size_t n = utf8::SequenceLength(s, static_cast<size_t>(p - begin), cp);
    // Length zero marks bytes that don't decode. Only one is skipped, so decoding resumes at the
    // very next byte and each undecodable byte gets its own replacement.
    if (n == 0) {
      out += "\\ufffd";
      ++p;
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      p += n;
    } else {
      out.append(p, n);
      p += n;
    }
  }
  out.push_back('"');
}

std::string FormatNumber(double d) {
  if (!std::isfinite(d)) return "null";
  // Zero compares equal to negative zero, so only signbit tells them apart.
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  const double a = std::fabs(d);
  if (a >= 1e-6 && a < 9007199254740992.0) {
    // Plain notation, and below 2^53 the fixed digits are the shortest ones, as ECMAScript's.
    auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return std::string(buf, fixed.ptr);
  }
  // Without a precision, to_chars gives the shortest digits that read back as d; the code below
  // only moves the point.
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view text(buf, sci.ptr - buf);
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  // Shortest digits and n, the position of the decimal point after the first digit + exponent.
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars accepts a minus but no plus sign, so a plus is stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;
  // k is the number of digits. 12345678901234567000 arrives as 1.2345678901234567e+19, so k = 17
  // and n = 20, and three zeros are appended.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<size_t>(n));
    out += '.';
    out += digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    // For 1.5e+21, n is 22 and the digits "15" become 1.5e+21; 1e-7 has n = -6 and a single digit,
    // so no point is written.
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += n - 1 < 0 ? '-' : '+';
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

// Runs before every key and value to decide on the comma. A value right after its key takes none,
// since the key has already dealt with it; otherwise every element but the container's first does.
// {"a":1,"b":2} gets its comma when Key("b") finds the flag already cleared by Key("a"). At top
// level the stack is empty and nothing is separated.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

Writer& Writer::BeginObject() {
  beforeValue();
  out_.push_back('{');
  // Pushed after beforeValue, which must still see the parent's flag; once this container is
  // popped, the parent already counts it as an element.
  first_.push_back(true);
  return *this;
}

Writer& Writer::EndObject() {
  out_.push_back('}');
  first_.pop_back();
  return *this;
}

Writer& Writer::BeginArray() {
  beforeValue();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}

Writer& Writer::EndArray() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  beforeValue();
  AppendString(out_, key);
  out_.push_back(':');
  afterKey_ = true;
  return *this;
}

Writer& Writer::String(std::string_view s) {
  beforeValue();
  AppendString(out_, s);
  return *this;
}

Writer& Writer::Int(int64_t v) {
  beforeValue();
  appendInteger(out_, v);
  return *this;
}

Writer& Writer::Uint(uint64_t v) {
  beforeValue();
  appendInteger(out_, v);
  return *this;
}

Writer& Writer::Double(double v) {
  beforeValue();
  out_ += FormatNumber(v);
  return *this;
}

Writer& Writer::Bool(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  beforeValue();
  out_ += "null";
  return *this;
}

// The text is not checked, so it has to be exactly one complete JSON value; an empty one would
// still use up its comma or key.
Writer& Writer::Raw(std::string_view json) {
  beforeValue();
  out_ += json;
  return *this;
}

Writer& Writer::Value(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return Null();
    case boost::json::kind::bool_:
      return Bool(v.get_bool());
    case boost::json::kind::int64:
      return Int(v.get_int64());
    case boost::json::kind::uint64:
      return Uint(v.get_uint64());
    case boost::json::kind::double_:
      return Double(v.get_double());
    case boost::json::kind::string:
      return String(v.get_string());
    case boost::json::kind::array:
      BeginArray();
      for (const auto& e : v.get_array()) Value(e);
      return EndArray();
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      // Pointers are sorted rather than members, which leaves the const object untouched and
      // copies no values. Nested values recurse, so stack use grows with the depth of the input.
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(obj.size());
      for (const auto& kv : obj) members.push_back(&kv);
      std::sort(members.begin(), members.end(),
                [](auto* a, auto* b) { return a->key() < b->key(); });
      BeginObject();
      for (auto* kv : members) {
        Key(kv->key());
        Value(kv->value());
      }
      return EndObject();
    }
  }
  return *this;
}

std::string Serialize(const boost::json::value& v) {
  Writer w;
  w.Value(v);
  return w.Take();
}

}  // namespace zeve::json
