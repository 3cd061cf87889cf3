// The backend's description of an offered release, as the update check returns it.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/time.hpp"

namespace zeve::autoupdate {

struct UpdateInfo {
  std::string version;      // compared byte for byte with the running version
  Time releaseDate;         // read (a malformed value fails the check), otherwise unused
  std::string downloadUrl;  // absolute URL of the release executable
  std::string checksum;     // SHA-256 of the executable, 64 lower-case hex characters
  std::string signature;    // Ed25519 signature of the executable, hex
  bool mandatory = false;   // true: install now; false: announce only
  std::string notes;
};

// Reads the first JSON value of body as an UpdateInfo; other members are ignored, a member of
// the wrong type or a malformed releaseDate is an error.
Result<UpdateInfo> decodeUpdateInfo(std::string_view body);

}  // namespace zeve::autoupdate
