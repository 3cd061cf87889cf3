/*
 * Reports the state of the store directory by ruling out one case after another: absent, not a
 * directory, held, not openable. The lock is looked at before the open, so a store in use by a
 * running node is reported as such without being opened here.
 */
#include "selfcheck/store_probe.hpp"

#include <filesystem>
#include <memory>

#include "db/database.hpp"
#include "selfcheck/platform_probes.hpp"
#include "util/files.hpp"

namespace zeve::selfcheck {
namespace {

std::string sizeText(std::uintmax_t bytes) {
  constexpr std::uintmax_t kMiB = 1024 * 1024;
  // Integer division rounds down: 1536 bytes give "1 KiB", 1048575 give "1023 KiB" and 1048576
  // give "1 MiB".
  if (bytes < kMiB) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes / kMiB) + " MiB";
}

}  // namespace

Finding ProbeStore(const std::string& path) {
  constexpr const char* kSubject = "store";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return Finding::Warning(kSubject, path + " does not exist yet; the first start creates it");
  }
  if (!std::filesystem::is_directory(path, ec)) {
    return Finding::Failure(kSubject, path + " is not a directory");
  }
  if (auto holder = StoreLockHolder(path)) {
    // A held store is a good result, since a running node already has it open.
    return Finding::Ok(kSubject, path + " is in use by a running node (" + *holder + "), " +
                                     sizeText(files::DirectorySize(path)));
  }
  if (auto opened = db::CheckStoreOpens(path); !opened) {
    return Finding::Failure(kSubject, path + " does not open: " + opened.error().message());
  }
  return Finding::Ok(kSubject, path + " opens, " + sizeText(files::DirectorySize(path)));
}

}  // namespace zeve::selfcheck
