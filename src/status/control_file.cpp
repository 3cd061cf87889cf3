/*
 * Makes the secret of a start, and writes and reads the small JSON file that carries it with the
 * listener's address and the process id. Writer and reader have to agree on the member names. The
 * reader hands out a ControlFile only if both address and secret are non-empty.
 */
#include "status/control_file.hpp"

#include <openssl/rand.h>

#include <boost/json/value.hpp>

#include "util/files.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace zeve::status {

std::string ControlFilePath(const config::Config& cfg) {
  std::string dir = files::ParentDir(cfg.Instance.StatePath);
  // The slash is added only where it is missing: "/run/zeve" gives "/run/zeve/control.json", and
  // "/" gives "/control.json".
  return dir + (dir.ends_with('/') ? "" : "/") + "control.json";
}

Result<std::string> NewControlSecret() {
  unsigned char bytes[32];
  // RAND_bytes returns 1 only on success; after any other result the buffer must not be used as a
  // secret.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Fail("failed to make a control secret");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    // The high half comes first, so 0xAF becomes "af" and 32 bytes become 64 digits.
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

Status WriteControlFile(const std::string& path, const ControlFile& file) {
  // The directory has to exist before the file can be written into it.
  if (auto s = files::MkdirAll(files::ParentDir(path), 0700); !s) return s;
  json::Writer w;
  w.BeginObject()
      .Member("listen", file.listen)
      .Member("pid", file.pid)
      .Member("secret", file.secret)
      .EndObject();
  return files::WriteFileAtomic(path, w.Take() + "\n", 0600);
}

Result<ControlFile> ReadControlFile(const std::string& path) {
  auto text = files::ReadFile(path);
  // The read error is passed on, so a caller can tell a missing file from a malformed one.
  if (!text) return Fail(text.error());
  auto value = json::ParseFirst(*text);
  if (!value || !value->is_object()) return Fail(path + " is not a control file");
  ControlFile file;
  const auto& obj = value->as_object();
  if (auto s = json::ReadString(obj, "listen", file.listen); !s) return Fail(s.error());
  if (auto s = json::ReadInt(obj, "pid", file.pid); !s) return Fail(s.error());
  if (auto s = json::ReadString(obj, "secret", file.secret); !s) return Fail(s.error());
  if (file.listen.empty() || file.secret.empty()) return Fail(path + " is not a control file");
  return file;
}

}  // namespace zeve::status
