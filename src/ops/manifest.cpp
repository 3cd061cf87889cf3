/*
 * Converts a backup's manifest to and from JSON and builds its file list from a folder.
 * EncodeManifest writes what it is given, while DecodeManifest checks as it reads and returns at
 * the first problem, so a caller gets a whole manifest or an error. ListBackupFiles yields entries
 * of the same form, with paths relative to the folder and "/" separated, which is what lets a
 * restore compare the two.
 */
#include "ops/manifest.hpp"

#include <algorithm>
#include <filesystem>

#include "crypto/sha256_file.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace zeve::ops {
namespace {

namespace fs = std::filesystem;

// A restore joins these paths to folders it reads from and writes to, so they must stay below
// them. Whole parts are compared: "store/../x" is refused, "store/a..b" passes. Backslash and
// colon are refused on every platform, which also stops forms such as "C:x".
bool safeRelative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
      path.find(':') != std::string_view::npos) {
    return false;
  }
  for (const auto& part : fs::path(std::string(path))) {
    if (part == ".." || part == ".") return false;
  }
  return true;
}

Error invalid(std::string what) { return Error("manifest: " + std::move(what), errc::kInvalid); }

}  // namespace

// Members are written in alphabetical order by hand, in the nested objects too; a new one belongs
// at its sorted place.
std::string EncodeManifest(const Manifest& m) {
  json::Writer w;
  w.BeginObject();
  w.Member("createdAt", m.createdAt);
  w.Key("files").BeginArray();
  for (const BackupFile& f : m.files) {
    w.BeginObject()
        .Member("path", f.path)
        .Member("sha256", f.sha256)
        .Key("size")
        .Uint(f.size)
        .EndObject();
  }
  w.EndArray();
  w.Member("format", m.format);
  w.Member("instanceId", m.instanceId);
  w.Key("servers").BeginArray();
  for (const db::ServerCounts& s : m.servers) {
    w.BeginObject()
        .Member("id", s.serverId)
        .Member("logs", s.logs)
        .Member("players", s.players)
        .EndObject();
  }
  w.EndArray();
  w.Member("version", m.version);
  w.EndObject();
  return w.Take() + "\n";
}

Result<Manifest> DecodeManifest(std::string_view text) {
  auto value = json::ParseFirst(text);
  if (!value) return Fail(invalid(value.error().message()));
  if (!value->is_object()) return Fail(invalid("not a JSON object"));
  const auto& obj = value->as_object();
  Manifest m;
  // Replaces the default of kManifestFormat, so a manifest that gives no format is not taken for
  // format 1.
  m.format = 0;
  // All four reads run before the loop looks at the first status; the earliest failure in this
  // order is the one reported.
  for (Status s :
       {json::ReadInt(obj, "format", m.format), json::ReadString(obj, "version", m.version),
        json::ReadString(obj, "instanceId", m.instanceId),
        json::ReadString(obj, "createdAt", m.createdAt)}) {
    if (!s) return Fail(invalid(s.error().message()));
  }
  if (m.format != kManifestFormat) {
    return Fail(invalid("format " + std::to_string(m.format) + " is not " +
                        std::to_string(kManifestFormat)));
  }
  auto array = [&obj](std::string_view name) -> const boost::json::array* {
    const auto* v = json::Find(obj, name);
    return v != nullptr && v->is_array() ? &v->as_array() : nullptr;
  };
  const auto* files = array("files");
  const auto* servers = array("servers");
  if (files == nullptr || servers == nullptr) return Fail(invalid("files or servers missing"));
  for (const auto& v : *files) {
    if (!v.is_object()) return Fail(invalid("a file entry is not an object"));
    BackupFile f;
    // Starts negative so that a size never read fails the check below; a size of 0 is valid, as
    // files may be empty.
    int64_t size = -1;
    for (Status s : {json::ReadString(v.as_object(), "path", f.path),
                     json::ReadString(v.as_object(), "sha256", f.sha256),
                     json::ReadInt(v.as_object(), "size", size)}) {
      if (!s) return Fail(invalid(s.error().message()));
    }
    if (!safeRelative(f.path))
      return Fail(invalid("file path \"" + f.path + "\" leaves the folder"));
    // Only the checksum's length is tested here, 64 hex digits for SHA-256; its value counts when
    // the file is hashed.
    if (size < 0 || f.sha256.size() != 64)
      return Fail(invalid("file " + f.path + " has no size or checksum"));
    f.size = static_cast<std::uint64_t>(size);
    m.files.push_back(std::move(f));
  }
  for (const auto& v : *servers) {
    if (!v.is_object()) return Fail(invalid("a server entry is not an object"));
    db::ServerCounts c;
    for (Status s : {json::ReadString(v.as_object(), "id", c.serverId),
                     json::ReadInt(v.as_object(), "logs", c.logs),
                     json::ReadInt(v.as_object(), "players", c.players)}) {
      if (!s) return Fail(invalid(s.error().message()));
    }
    m.servers.push_back(std::move(c));
  }
  return m;
}

Result<std::vector<BackupFile>> ListBackupFiles(const std::string& dir) {
  std::vector<BackupFile> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec), end;
  if (ec) return Fail("cannot list " + dir + ": " + ec.message());
  // A failed increment turns the iterator into the end one, so the loop stops and the check after
  // it reports the error.
  for (; it != end; it.increment(ec)) {
    if (ec) return Fail("cannot list " + dir + ": " + ec.message());
    if (!it->is_regular_file(ec)) continue;
    std::string relative = fs::relative(it->path(), dir, ec).generic_string();
    if (ec) return Fail("cannot list " + dir + ": " + ec.message());
    // The manifest cannot hold its own checksum. Only the one at the top is skipped;
    // "store/manifest.json" would be listed.
    if (relative == kManifestName) continue;
    auto digest = crypto::Sha256File(it->path().string());
    if (!digest) return Fail(digest.error());
    out.push_back(BackupFile{std::move(relative), digest->size, std::move(digest->sha256)});
  }
  if (ec) return Fail("cannot list " + dir + ": " + ec.message());
  // Directory iteration has no fixed order; sorting gives the same list for the same files.
  std::sort(out.begin(), out.end(),
            [](const BackupFile& a, const BackupFile& b) { return a.path < b.path; });
  return out;
}

}  // namespace zeve::ops
