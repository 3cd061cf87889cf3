// zeve -export-logs: one game server's logs as newline-delimited JSON on standard output, oldest
// first, streamed from the store (a running node's too: it is read as a secondary instance, never
// written). One object per record: the edge API's log object with the server id and the extra
// data added.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "db/records.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace zeve::ops {

struct ExportRequest {
  std::string serverId;  // trimmed and lower-cased here, as the bridge stores it
  std::string since;     // RFC 3339 or a date (YYYY-MM-DD, midnight UTC); empty: no bound
  std::string until;     // exclusive; same forms
  std::string category;
  std::string module;
  std::string query;
};

// A time bound as typed: RFC 3339 ("2024-05-01T12:00:00Z", "...+02:00") or a date in UTC.
Result<Time> ParseTimeBound(std::string_view text);

// One record's line, without its line feed; keys sorted.
std::string ExportLine(const db::ServerLog& log);

// Exit status 0 when every matching record was written (a summary on standard error), 1 when the
// store cannot be read or the server has no logs at all, 2 for a missing server id or a time
// that does not parse.
int RunExportLogs(const config::Config& cfg, const ExportRequest& request, std::FILE* out);

}  // namespace zeve::ops
