// One line of the self-check's report: what was looked at and how it stands.
#pragma once

#include <string>

namespace zeve::selfcheck {

enum class Mark {
  kOk,       // as it should be
  kWarning,  // worth knowing; the node runs anyway
  kFailure,  // the node would not start or not work as it should
};

struct Finding {
  Mark mark = Mark::kOk;
  std::string subject;  // "store", "listen address", ...
  std::string detail;

  static Finding Ok(std::string subject, std::string detail) {
    return {Mark::kOk, std::move(subject), std::move(detail)};
  }
  static Finding Warning(std::string subject, std::string detail) {
    return {Mark::kWarning, std::move(subject), std::move(detail)};
  }
  static Finding Failure(std::string subject, std::string detail) {
    return {Mark::kFailure, std::move(subject), std::move(detail)};
  }
};

// "✓ store: ./data/zeve.db opens", "! ...", "✗ ...".
std::string FormatFinding(const Finding& finding);

}  // namespace zeve::selfcheck
