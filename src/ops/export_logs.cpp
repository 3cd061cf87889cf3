/*
 * Turns an export request into lines of JSON on an open stream. RunExportLogs first settles the
 * server id and the time bounds, so a bad request ends with status 2 before the store is touched,
 * then opens a reader that works in a temporary folder. The scan hands over one record at a time;
 * ExportLine formats it and the callback writes it at once, so no list of records builds up here.
 */
#include "ops/export_logs.hpp"

#include <cstdlib>
#include <filesystem>
#include <random>

#include "db/store_copy.hpp"
#include "edge_api/payloads.hpp"
#include "util/console.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace zeve::ops {
namespace {

namespace fs = std::filesystem;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A private folder for the secondary instance, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::error_code ec;
    std::random_device random;
    fs::path base = fs::temp_directory_path(ec);
    // Without a usable temporary folder the scratch folder goes into the current directory.
    if (ec) base = ".";
    path_ = (base / ("zeve-export-" + std::to_string(random()))).string();
    fs::create_directories(path_, ec);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

Result<Time> ParseTimeBound(std::string_view text) {
  if (auto t = ParseRFC3339(text)) return *t;
  // A date has ten characters: 2024-05-01 becomes 2024-05-01T00:00:00Z and goes through the same
  // parser, which still decides whether it is valid.
  if (text.size() == 10) {
    if (auto t = ParseRFC3339(std::string(text) + "T00:00:00Z")) return *t;
  }
  return Fail("\"" + std::string(text) +
                  "\" is not a time: write RFC 3339 (2024-05-01T12:00:00Z, "
                  "2024-05-01T14:00:00+02:00) or a date (2024-05-01, midnight UTC)",
              errc::kInvalid);
}

std::string ExportLine(const db::ServerLog& log) {
  json::Writer w;
  w.Reserve(log.Message.size() + log.ExtraData.size() + 320);
  // A record without a time gets an empty string rather than the text of the zero time.
  const std::string loggedAt =
      log.LoggedAt.IsZero() ? "" : FormatRFC3339(log.LoggedAt.UTC()).value_or("");
  edge_api::WriteLogObject(
      w, edge_api::LogMembers{log.ActorExternalId, log.Addon, log.Category, log.Id, log.Level,
                              loggedAt, log.Message, log.Module, log.ModuleKey, log.Source,
                              &log.ExtraData, &log.ServerId});
  return w.Take();
}

int RunExportLogs(const config::Config& cfg, const ExportRequest& request, std::FILE* out) {
  const std::string serverId = text::NormalizeServerId(request.serverId);
  if (serverId.empty()) {
    console::Log("Export failed: -export-logs needs -server ID");
    return kExitUsage;
  }
  db::LogScanFilter filter{request.category, request.module, request.query, {}, {}};
  for (auto [text, bound, name] : {std::tuple{&request.since, &filter.since, "-since"},
                                   std::tuple{&request.until, &filter.until, "-until"}}) {
    // An empty text leaves its bound as the filter was built, without a limit.
    if (text->empty()) continue;
    auto t = ParseTimeBound(*text);
    if (!t) {
      console::Log(std::string("Export failed: ") + name + " " + t.error().message());
      return kExitUsage;
    }
    *bound = *t;
  }

  std::error_code ec;
  if (!fs::is_directory(cfg.Database.Path, ec)) {
    console::Log("Export failed: there is no store at " + cfg.Database.Path);
    return kExitFailure;
  }
  // Declared before the reader, so it is destroyed after it: the folder goes only once the reader
  // is gone.
  ScratchDir scratch;
  auto reader = db::StoreReader::Open(cfg.Database.Path, scratch.path());
  if (!reader) {
    console::Log("Export failed: " + reader.error().message());
    return kExitFailure;
  }

  int64_t written = 0;
  bool outputFailed = false;
  Status scanned = (*reader)->ScanLogs(serverId, filter, [&](const db::ServerLog& log) {
    std::string line = ExportLine(log);
    line += '\n';
    // A short write sets the flag and returns false to end the scan; the flag tells this stop from
    // a store error.
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
      outputFailed = true;
      return false;
    }
    ++written;
    return true;
  });
  // fwrite may only have filled the stream's buffer, so a full disk can first show here.
  if (std::fflush(out) != 0) outputFailed = true;
  if (!scanned) {
    console::Log("Export failed: " + scanned.error().message());
    return kExitFailure;
  }
  if (outputFailed) {
    console::Log("Export failed: standard output cannot be written");
    return kExitFailure;
  }
  // Nothing written has two meanings. A second scan without filters stops at the first record: if
  // it finds one, the filters matched nothing and the export succeeds with 0 logs; if not, the
  // server is unknown here and the status is 1.
  if (written == 0) {
    bool any = false;
    (void)(*reader)->ScanLogs(serverId, {}, [&any](const db::ServerLog&) {
      any = true;
      return false;
    });
    if (!any) {
      console::Log("Export failed: the store holds no logs of server \"" + serverId + "\"");
      return kExitFailure;
    }
  }
  // Standard output holds the records; the summary goes beside them.
  const std::string summary =
      "✓ " + std::to_string(written) + " logs of server " + serverId + " exported\n";
  std::fwrite(summary.data(), 1, summary.size(), stderr);
  return 0;
}

}  // namespace zeve::ops
