/*
 * Builds a metrics page in the Prometheus text format by appending to one string. Family writes
 * the header lines of a metric and has to be called before its samples; Sample and
 * HistogramSamples then add the lines, sharing one routine for labels. Counter and Gauge do both
 * steps in one call. Names are written as given, so the caller must supply valid ones and keep the
 * samples of a family together.
 */
#include "metrics/exposition.hpp"

#include <charconv>
#include <cmath>

namespace zeve::metrics {
namespace {

// Without these escapes a quote would end the label value early and a line break would split the
// sample in two.
void appendEscaped(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

std::string numberText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Shortest form that reads back the same, written out plainly where it is short ("0.0005",
  // not "5e-04").
  const double magnitude = std::fabs(v);
  // Zero is named apart because it lies below the lower limit. The limits also keep the text
  // within buf: 1e300 written plainly would take 301 digits.
  const auto format = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e15)
                          ? std::chars_format::fixed
                          : std::chars_format::scientific;
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, format);
  return std::string(buf, end);
}

}  // namespace

TextWriter& TextWriter::Family(std::string_view name, std::string_view type,
                               std::string_view help) {
  out_.append("# HELP ").append(name).append(" ");
  // The help text must stay on one line, so line breaks become blanks.
  for (char c : help) out_ += c == '\n' ? ' ' : c;
  out_.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
  return *this;
}

void TextWriter::labels(const Labels& labels, std::string_view extraName,
                        std::string_view extraValue) {
  // A sample without labels gets no braces at all.
  if (labels.empty() && extraName.empty()) return;
  out_ += '{';
  bool first = true;
  auto one = [&](std::string_view name, std::string_view value) {
    if (!first) out_ += ',';
    first = false;
    out_.append(name).append("=\"");
    appendEscaped(out_, value);
    out_ += '"';
  };
  for (const auto& [name, value] : labels) one(name, value);
  if (!extraName.empty()) one(extraName, extraValue);
  out_ += '}';
}

TextWriter& TextWriter::Sample(std::string_view name, const Labels& l, double value) {
  out_.append(name);
  labels(l);
  out_.append(" ").append(numberText(value)).append("\n");
  return *this;
}

TextWriter& TextWriter::Sample(std::string_view name, const Labels& l, std::uint64_t value) {
  out_.append(name);
  labels(l);
  // Integers are written exactly; as doubles, counts above 2^53 could be rounded.
  out_.append(" ").append(std::to_string(value)).append("\n");
  return *this;
}

TextWriter& TextWriter::Sample(std::string_view name, const Labels& l, std::int64_t value) {
  out_.append(name);
  labels(l);
  out_.append(" ").append(std::to_string(value)).append("\n");
  return *this;
}

TextWriter& TextWriter::HistogramSamples(std::string_view name, const Labels& l,
                                         const Histogram::Snapshot& s) {
  std::string bucket = std::string(name) + "_bucket";
  // An index past the last bound is the "+Inf" bucket. With bounds 0.1 and 0.5 and cumulative
  // counts 4, 7 and 9, the lines are le="0.1" 4, le="0.5" 7 and le="+Inf" 9, and _count is 9.
  for (std::size_t i = 0; i < s.cumulative.size(); ++i) {
    std::string le = i < s.upperBounds.size() ? numberText(s.upperBounds[i]) : "+Inf";
    out_.append(bucket);
    labels(l, "le", le);
    out_.append(" ").append(std::to_string(s.cumulative[i])).append("\n");
  }
  Sample(std::string(name) + "_sum", l, s.sum);
  // Taken from the last bucket so that _count and the "+Inf" bucket agree, as the format requires.
  Sample(std::string(name) + "_count", l,
         s.cumulative.empty() ? std::uint64_t{0} : s.cumulative.back());
  return *this;
}

TextWriter& TextWriter::Counter(std::string_view name, std::string_view help, std::uint64_t value) {
  return Family(name, "counter", help).Sample(name, {}, value);
}

TextWriter& TextWriter::Gauge(std::string_view name, std::string_view help, double value) {
  return Family(name, "gauge", help).Sample(name, {}, value);
}

}  // namespace zeve::metrics
