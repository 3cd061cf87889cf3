// Writing metrics in the Prometheus text format (version 0.0.4): a "# HELP" and "# TYPE" line per
// family, then its samples with their labels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/instruments.hpp"

namespace zeve::metrics {

using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

class TextWriter {
 public:
  // type: "counter", "gauge" or "histogram".
  TextWriter& Family(std::string_view name, std::string_view type, std::string_view help);
  TextWriter& Sample(std::string_view name, const Labels& labels, double value);
  TextWriter& Sample(std::string_view name, const Labels& labels, std::uint64_t value);
  TextWriter& Sample(std::string_view name, const Labels& labels, std::int64_t value);
  // The _bucket, _sum and _count samples of one histogram.
  TextWriter& HistogramSamples(std::string_view name, const Labels& labels,
                               const Histogram::Snapshot& snapshot);

  // Shorthands for a family with one unlabelled sample.
  TextWriter& Counter(std::string_view name, std::string_view help, std::uint64_t value);
  TextWriter& Gauge(std::string_view name, std::string_view help, double value);

  std::string Take() { return std::move(out_); }

 private:
  void labels(const Labels& labels, std::string_view extraName = {},
              std::string_view extraValue = {});
  std::string out_;
};

// Content-Type of the text format.
inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace zeve::metrics
