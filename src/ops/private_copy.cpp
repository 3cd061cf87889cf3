/*
 * Reads the whole source before touching the target, so a failed read leaves no new folder and no
 * changed file.
 */
#include "ops/private_copy.hpp"

#include "util/files.hpp"

namespace zeve::ops {

Status CopyFileWithMode(const std::string& from, const std::string& to, mode_t mode) {
  auto content = files::ReadFile(from);
  if (!content) return Fail(content.error());
  if (auto s = files::MkdirAll(files::ParentDir(to), 0700); !s) return s;
  return files::WriteFileAtomic(to, *content, mode);
}

}  // namespace zeve::ops
