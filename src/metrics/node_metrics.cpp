/*
 * Holds the process's one set of instruments and writes its families as text. The parts of the
 * node bump the instruments through Node(), while Write loads their current values one by one, so
 * figures in the same output can be moments apart.
 */
#include "metrics/node_metrics.hpp"

namespace zeve::metrics {
namespace {

// The loop index is the enumerator's value, so the labels given in NodeMetrics must stay in
// enumerator order. Label values with no events yet are written too, as 0.
template <std::size_t N>
void writeSet(TextWriter& out, std::string_view name, std::string_view help, std::string_view label,
              const CounterSet<N>& set) {
  out.Family(name, "counter", help);
  for (std::size_t i = 0; i < N; ++i) out.Sample(name, {{label, set.Label(i)}}, set.Value(i));
}

}  // namespace

NodeMetrics& Node() {
  // Built on the first call, which the language makes safe across threads.
  static NodeMetrics metrics;
  return metrics;
}

void NodeMetrics::Write(TextWriter& out) const {
  out.Counter("zeve_bridge_log_entries_accepted_total", "Bridge log entries stored (answered 200).",
              bridgeLogsAccepted.Value());
  writeSet(out, "zeve_bridge_log_entries_refused_total",
           "Bridge log entries refused, by the reply's error code.", "reason", bridgeLogsRefused);
  out.Counter("zeve_log_writer_commits_total", "Write batches the log writer committed.",
              logWriterCommits.Value());
  // Read's counts are cumulative: a batch of 3 records shows under the bound 5 and under each
  // larger one.
  out.Family("zeve_log_writer_commit_entries", "histogram", "Log records per committed batch.")
      .HistogramSamples("zeve_log_writer_commit_entries", {}, logWriterCommitEntries.Read());
  out.Family("zeve_log_writer_commit_bytes", "histogram", "Bytes per committed log batch.")
      .HistogramSamples("zeve_log_writer_commit_bytes", {}, logWriterCommitBytes.Read());
  out.Counter("zeve_store_write_stalls_total",
              "Times the store began delaying or stopping writes (compaction falling behind).",
              storeWriteStalls.Value());
  writeSet(out, "zeve_bridge_key_validations_total", "Bridge API key validations, by outcome.",
           "outcome", keyValidations);
  writeSet(out, "zeve_bridge_forwards_total",
           "Bridge heartbeats and deltas passed on to the backend, by outcome.", "outcome",
           forwards);
  out.Counter("zeve_heartbeat_failures_total", "Heartbeats the backend did not accept.",
              heartbeatFailures.Value());
  out.Gauge("zeve_heartbeat_last_success_timestamp_seconds",
            "Unix time of the last heartbeat the backend accepted (0: none yet).",
            static_cast<double>(heartbeatLastSuccessUnix.Value()));
}

}  // namespace zeve::metrics
