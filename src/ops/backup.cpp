/*
 * Writes a backup into a new or empty directory: a checkpoint of the store, the node's identity
 * files, and a manifest with record counts and the list of files. RunBackup checks and creates the
 * directory, hands it to writeBackup, and empties it again if any step fails. The steps depend on
 * their order: the counts are read from the finished copy, the files are listed once the copy is
 * complete, and the manifest comes last because it holds both results. Failures travel up as a
 * Status, each level adding its context, and RunBackup turns them into one log line and an exit
 * code.
 */
#include "ops/backup.hpp"

#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>

#include "db/store_copy.hpp"
#include "net/http_client.hpp"
#include "ops/manifest.hpp"
#include "ops/private_copy.hpp"
#include "selfcheck/platform_probes.hpp"
#include "status/control_file.hpp"
#include "status/control_routes.hpp"
#include "util/build_info.hpp"
#include "util/console.hpp"
#include "util/files.hpp"
#include "util/json_writer.hpp"
#include "util/time.hpp"

namespace zeve::ops {
namespace {

namespace fs = std::filesystem;

// A checkpoint of a large store may take a while to flush and link.
constexpr std::chrono::minutes kCheckpointTimeout{10};

// The reason an error reply gives in its "message", or else the whole body.
std::string replyReason(const std::string& body) {
  boost::system::error_code ec;
  boost::json::value reply = boost::json::parse(body, ec);
  // A body of {"message":"disk full"} yields disk full. Text that is not JSON, or JSON without a
  // string message, falls through and is returned whole.
  if (!ec && reply.is_object()) {
    if (const auto* message = reply.as_object().if_contains("message");
        message != nullptr && message->is_string()) {
      return std::string(message->as_string());
    }
  }
  return body;
}

// The running node writes the checkpoint itself (it alone may touch its open store).
Status askRunningNode(const config::Config& cfg, const std::string& holder,
                      const std::string& storeDir) {
  // The control file supplies both the address to call and the secret sent in the request header,
  // so nothing can be asked of the node without it.
  const std::string controlPath = status::ControlFilePath(cfg);
  auto control = status::ReadControlFile(controlPath);
  if (!control) {
    return Fail("a node is running on the store (" + holder + ") but its control file " +
                controlPath + " cannot be read (" + control.error().message() +
                "); the node writes it when its metrics listener (metrics.listen) is on; run "
                "-backup as the node's user in its working directory");
  }
  json::Writer body;
  // The node writes to this path from its own working directory, so it has to be absolute;
  // RunBackup makes it so.
  body.BeginObject().Member("dir", storeDir).EndObject();
  net::ClientOptions options;
  options.timeout = kCheckpointTimeout;
  auto reply = net::HttpClient(options).Do(net::ClientRequest(
      "POST", "http://" + control->listen + std::string(status::kCheckpointPath),
      {{"Content-Type", "application/json"},
       {std::string(status::kControlSecretHeader), control->secret}},
      body.Take()));
  if (!reply) {
    return Fail("the running node did not answer on " + control->listen + ": " +
                reply.error().message());
  }
  if (reply->status != 200) {
    return Fail("the running node refused the checkpoint (HTTP " + std::to_string(reply->status) +
                "): " + replyReason(reply->body));
  }
  return {};
}

// The store's lock decides who makes the checkpoint: if a process holds it, the request goes to
// the running node, otherwise this process checkpoints the store directly.
Status copyStore(const config::Config& cfg, const std::string& storeDir) {
  const std::string& path = cfg.Database.Path;
  if (auto holder = selfcheck::StoreLockHolder(path)) return askRunningNode(cfg, *holder, storeDir);
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return Fail("there is no store at " + path);
  return db::CheckpointStoreAt(path, storeDir);
}

// The identity beside the store: the state file and both key files, as far as they exist (a
// node that never started has none).
Status copyIdentity(const config::Config& cfg, const std::string& dir) {
  // `from` refers to strings inside cfg, which outlives the loop, so no path is copied.
  struct Part {
    const std::string& from;
    std::string_view to;
    mode_t mode;
  };
  for (const Part& part : {Part{cfg.Instance.StatePath, kStateName, 0600},
                           Part{cfg.Security.PrivateKeyPath, kPrivateKeyName, 0600},
                           Part{cfg.Security.PublicKeyPath, kPublicKeyName, 0644}}) {
    std::error_code ec;
    if (!fs::exists(part.from, ec)) continue;
    if (auto s = CopyFileWithMode(part.from, dir + "/" + std::string(part.to), part.mode); !s) {
      return s;
    }
  }
  return {};
}

// Counts from the copy rather than the live store, so the manifest describes what was backed up
// even if the node has written more since.
Result<std::vector<db::ServerCounts>> countServers(const std::string& dir) {
  // The reader's scratch directory lies inside the backup, so it must be gone before writeBackup
  // lists the files.
  const std::string scratch = dir + "/.reader";
  if (auto s = files::MkdirAll(scratch, 0700); !s) return Fail(s.error());
  std::vector<db::ServerCounts> servers;
  Status counted;
  {
    auto reader = db::StoreReader::Open(dir + "/" + std::string(kStoreDir), scratch);
    if (!reader) {
      // Errors are kept in `counted` instead of returned here, so the scratch directory is removed
      // on failure too. The enclosing block ends the reader's life before that removal.
      counted = Fail(reader.error());
    } else if (auto c = (*reader)->CountServers(); !c) {
      counted = Fail(c.error());
    } else {
      servers = std::move(*c);
    }
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (!counted) return Fail("failed to count the copy's records", counted.error());
  return servers;
}

Status writeBackup(const config::Config& cfg, const std::string& dir) {
  const std::string storeDir = dir + "/" + std::string(kStoreDir);
  const auto started = std::chrono::steady_clock::now();
  if (auto s = copyStore(cfg, storeDir); !s) return Fail("failed to copy the store", s.error());
  console::Out("✓ Store checkpoint written in " +
               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count()) +
               " ms");
  if (auto s = copyIdentity(cfg, dir); !s) return Fail("failed to copy the identity", s.error());
  auto servers = countServers(dir);
  if (!servers) return Fail(servers.error());
  auto listed = ListBackupFiles(dir);
  if (!listed) return Fail("failed to checksum the backup", listed.error());
  Manifest m;
  m.version = std::string(build::Version);
  m.instanceId = cfg.Instance.Id;
  m.createdAt = FormatRFC3339(Time::NowUTC()).value_or("");
  m.servers = std::move(*servers);
  m.files = std::move(*listed);
  // Written after the listing, so the manifest does not list itself, and after every other step
  // that can fail, so its presence means those steps succeeded.
  if (auto s = files::WriteFileAtomic(dir + "/" + std::string(kManifestName), EncodeManifest(m),
                                      0600);
      !s) {
    return Fail("failed to write the manifest", s.error());
  }
  // These totals serve only the console line. The division rounds down: 5.5 MiB is shown as 5, and
  // anything under 1 MiB as 0.
  std::uint64_t bytes = 0;
  for (const auto& f : m.files) bytes += f.size;
  int64_t logs = 0;
  for (const auto& s : m.servers) logs += s.logs;
  console::Out("✓ Backup written to " + dir + ": " + std::to_string(m.files.size()) + " files, " +
               std::to_string(bytes / (1024 * 1024)) + " MiB, " + std::to_string(m.servers.size()) +
               " game servers, " + std::to_string(logs) + " logs");
  return {};
}

}  // namespace

int RunBackup(const config::Config& cfg, const std::string& dirArg) {
  std::error_code ec;
  // Run in /srv, the argument "old/../new" becomes /srv/new. The same absolute path is used for
  // the checks, the copy, the messages and the cleanup.
  const std::string dir = fs::absolute(dirArg, ec).lexically_normal().string();
  if (ec || dirArg.empty()) {
    console::Log("Backup failed: no usable backup directory \"" + dirArg + "\"");
    return 1;
  }
  // Remembered before MkdirAll, as afterwards the directory exists either way. The emptiness check
  // below is also what lets the cleanup delete every entry: nothing in there predates this run.
  const bool existed = fs::exists(dir, ec);
  if (existed && (!fs::is_directory(dir, ec) || !fs::is_empty(dir, ec))) {
    console::Log("Backup failed: " + dir +
                 " is not an empty directory; a backup never replaces another: choose a new "
                 "directory");
    return 1;
  }
  if (auto s = files::MkdirAll(dir, 0700); !s) {
    console::Log("Backup failed: cannot create the backup directory: " + s.error().message());
    return 1;
  }
  // Times the whole of writeBackup, whereas the figure printed there covers the store checkpoint
  // alone.
  const auto started = std::chrono::steady_clock::now();
  if (auto s = writeBackup(cfg, dir); !s) {
    console::Log("Backup failed: " + s.error().message());
    // Nothing of a failed backup stays; the folder too when this run made it.
    for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
    if (!existed) fs::remove(dir, ec);
    return 1;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  console::Out("✓ Backup took " + std::to_string(ms) + " ms");
  return 0;
}

}  // namespace zeve::ops
