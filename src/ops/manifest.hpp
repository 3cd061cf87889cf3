// The manifest of a backup folder: what made it, for which instance, what the store held per game
// server, and the size and SHA-256 of every file beside it. Written last, so a folder without one
// is an unfinished backup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/store_copy.hpp"
#include "util/error.hpp"

namespace zeve::ops {

inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr int64_t kManifestFormat = 1;
// Where a backup keeps each part, relative to its folder ("/" separated).
inline constexpr std::string_view kStoreDir = "store";
inline constexpr std::string_view kStateName = "instance.json";
inline constexpr std::string_view kPrivateKeyName = "keys/private.pem";
inline constexpr std::string_view kPublicKeyName = "keys/public.pem";

struct BackupFile {
  std::string path;  // relative to the backup folder, "/" separated
  std::uint64_t size = 0;
  std::string sha256;
};

struct Manifest {
  int64_t format = kManifestFormat;
  std::string version;     // the node's version that wrote it
  std::string instanceId;  // empty for a node never registered
  std::string createdAt;   // RFC 3339, UTC
  std::vector<db::ServerCounts> servers;
  std::vector<BackupFile> files;
};

std::string EncodeManifest(const Manifest& m);
// Refuses another format, a missing member of the wrong type, and a file path that could leave
// the folder (absolute, or with a ".." part).
Result<Manifest> DecodeManifest(std::string_view text);

// Every regular file under dir (its manifest aside) with its size and SHA-256, sorted by path.
Result<std::vector<BackupFile>> ListBackupFiles(const std::string& dir);

}  // namespace zeve::ops
