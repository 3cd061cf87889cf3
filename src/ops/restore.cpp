/*
 * Puts a backup back in two phases: checks that change nothing, then the writes. RunRestore
 * resolves the folder and turns the outcome into an exit status; restore runs the steps in order.
 * It reads the manifest, makes sure that no node holds the store and that the store's place is
 * free, verifies the backup's files and compares any identity files already there. Only then does
 * it copy the identity, bring the store in through a staging folder and open it as a test.
 */
#include "ops/restore.hpp"

#include <filesystem>
#include <map>

#include "crypto/sha256_file.hpp"
#include "db/database.hpp"
#include "ops/manifest.hpp"
#include "ops/private_copy.hpp"
#include "selfcheck/platform_probes.hpp"
#include "util/console.hpp"
#include "util/files.hpp"

namespace zeve::ops {
namespace {

namespace fs = std::filesystem;

std::string join(const std::string& dir, std::string_view relative) {
  return dir + "/" + std::string(relative);
}

Result<Manifest> readManifest(const std::string& dir) {
  const std::string path = join(dir, kManifestName);
  auto text = files::ReadFile(path);
  if (!text) {
    return Fail(path + " cannot be read (" + text.error().message() +
                "): not a backup, or one that did not finish");
  }
  return DecodeManifest(*text);
}

// Every listed file is there with its size and checksum, and nothing else is.
Status verify(const std::string& dir, const Manifest& m) {
  // The names known to the manifest, for the second pass below. The pointers refer into m.files,
  // which stays unchanged meanwhile.
  std::map<std::string, const BackupFile*, std::less<>> listed;
  for (const BackupFile& f : m.files) listed.emplace(f.path, &f);
  // First pass, from manifest to disk: finds files that are missing, unreadable or different.
  for (const BackupFile& f : m.files) {
    auto digest = crypto::Sha256File(join(dir, f.path));
    if (!digest) return Fail("backup file " + f.path + " cannot be read: " + digest.error().message());
    if (digest->size != f.size || digest->sha256 != f.sha256) {
      return Fail("backup file " + f.path +
                  " does not match the manifest's checksum: the backup was changed or damaged");
    }
  }
  std::error_code ec;
  // Second pass, from disk to manifest: finds files nobody listed, such as a stray "store/extra".
  // Directories are not compared, so an empty one passes. An error ends the loop and is reported
  // after it.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string relative = fs::relative(it->path(), dir, ec).generic_string();
    if (relative != kManifestName && !listed.contains(relative)) {
      return Fail("backup file " + relative + " is not in the manifest: the backup was changed");
    }
  }
  if (ec) return Fail("cannot list " + dir + ": " + ec.message());
  return {};
}

// The slash is part of the prefix: "store/a" matches, "store.old/a" does not.
bool isStoreFile(std::string_view path) {
  return path.starts_with(std::string(kStoreDir) + "/");
}

// A state or key file already in place is fine only when it is the backup's own.
Status checkIdentityTargets(const config::Config& cfg, const Manifest& m) {
  for (const BackupFile& f : m.files) {
    std::string target;
    if (f.path == kStateName) target = cfg.Instance.StatePath;
    if (f.path == kPrivateKeyName) target = cfg.Security.PrivateKeyPath;
    if (f.path == kPublicKeyName) target = cfg.Security.PublicKeyPath;
    std::error_code ec;
    // The target stays empty for store files and for a path the configuration leaves unset; there
    // is nothing to compare then.
    if (target.empty() || !fs::exists(target, ec)) continue;
    auto here = crypto::Sha256File(target);
    // A file that exists but cannot be read counts as different, so it is not overwritten.
    if (!here || here->sha256 != f.sha256) {
      return Fail(target + " already exists and is not the backup's " + f.path +
                  ": restore into a working directory of its own (move the file away first)");
    }
  }
  return {};
}

// Copies into a sibling first: for data/db that is data/db.restoring. Both share a parent folder,
// so the final rename moves the complete store into place in one step, and an interrupted copy
// never stands at the path a node would open.
Status placeStore(const std::string& dir, const Manifest& m, const std::string& path) {
  const std::string staging = path + ".restoring";
  std::error_code ec;
  // Clears what an interrupted earlier restore may have left, which would otherwise mix with this
  // backup's files.
  fs::remove_all(staging, ec);
  if (auto s = files::MkdirAll(staging, 0755); !s) return s;
  for (const BackupFile& f : m.files) {
    if (!isStoreFile(f.path)) continue;
    // Drops the leading "store" part: "store/a/b" goes to a/b under the staging folder.
    fs::path to = fs::path(staging) / fs::path(f.path).lexically_relative(kStoreDir);
    fs::create_directories(to.parent_path(), ec);
    if (!ec) fs::copy_file(join(dir, f.path), to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      fs::remove_all(staging, ec);
      return Fail("cannot copy " + f.path + " to " + to.string() + ": " + ec.message());
    }
  }
  // The target must be absent or an empty directory; restore has checked that and removed an empty
  // one.
  fs::rename(staging, path, ec);
  if (ec) {
    fs::remove_all(staging, ec);
    return Fail("cannot move the store into " + path + ": " + ec.message());
  }
  return {};
}

Status placeIdentity(const config::Config& cfg, const std::string& dir, const Manifest& m) {
  for (const BackupFile& f : m.files) {
    std::string target;
    // The state file and the private key keep 0600; only the public key is opened to 0644. A
    // target already equal to the backup's file is written again, and so gets these bits too.
    mode_t mode = 0600;
    if (f.path == kStateName) target = cfg.Instance.StatePath;
    if (f.path == kPrivateKeyName) target = cfg.Security.PrivateKeyPath;
    if (f.path == kPublicKeyName) {
      target = cfg.Security.PublicKeyPath;
      mode = 0644;
    }
    if (target.empty()) continue;
    if (auto s = CopyFileWithMode(join(dir, f.path), target, mode); !s) return s;
  }
  return {};
}

Status restore(const config::Config& cfg, const std::string& dir) {
  auto m = readManifest(dir);
  if (!m) return Fail(m.error());
  const std::string& path = cfg.Database.Path;
  // This and the next check come before verify because they are cheap, while verify hashes the
  // whole backup.
  if (auto holder = selfcheck::StoreLockHolder(path)) {
    return Fail("a node is running on " + path + " (" + *holder +
                "): stop it first; a restore never writes under a running node");
  }
  std::error_code ec;
  // An empty directory is accepted as no store; a plain file at this path is refused like a store.
  if (fs::exists(path, ec) && !(fs::is_directory(path, ec) && fs::is_empty(path, ec))) {
    return Fail("a store already exists at " + path +
                ": restore only into a working directory without a store (move it away first)");
  }
  if (auto s = verify(dir, *m); !s) return s;
  if (auto s = checkIdentityTargets(cfg, *m); !s) return s;
  // The first change to the disk; every check that can refuse the backup must stay above this
  // line.
  fs::remove(path, ec);  // an empty directory left by someone
  if (auto s = files::MkdirAll(files::ParentDir(path), 0700); !s) return s;
  // The identity first: run again after a failure, the restore finds it equal and goes on; the
  // store's rename into place comes last.
  if (auto s = placeIdentity(cfg, dir, *m); !s) return s;
  if (auto s = placeStore(dir, *m, path); !s) return s;
  if (auto s = db::CheckStoreOpens(path); !s) {
    return Fail("the restored store at " + path + " does not open", s.error());
  }
  // The totals are the manifest's counts, taken when the backup was made, not a recount of the
  // restored store.
  int64_t logs = 0;
  int64_t players = 0;
  for (const auto& server : m->servers) {
    logs += server.logs;
    players += server.players;
  }
  console::Out("✓ Restored " + (m->instanceId.empty() ? "a node never registered" :
                                                       "instance " + m->instanceId) +
               " from " + dir + " (written " + m->createdAt + " by version " + m->version +
               "): " + std::to_string(m->servers.size()) + " game servers, " +
               std::to_string(logs) + " logs, " + std::to_string(players) + " players");
  return {};
}

}  // namespace

int RunRestore(const config::Config& cfg, const std::string& dirArg) {
  std::error_code ec;
  const std::string dir = fs::absolute(dirArg, ec).lexically_normal().string();
  if (dirArg.empty() || ec || !fs::is_directory(dir, ec)) {
    console::Log("Restore failed: " + (dirArg.empty() ? std::string("no backup directory given")
                                                      : dirArg + " is not a directory"));
    return 1;
  }
  if (auto s = restore(cfg, dir); !s) {
    console::Log("Restore failed: " + s.error().message());
    return 1;
  }
  return 0;
}

}  // namespace zeve::ops
