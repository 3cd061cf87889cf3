/*
 * Renders a finding as one report line: the mark picks the prefix, then subject and detail follow,
 * joined by a colon.
 */
#include "selfcheck/finding.hpp"

namespace zeve::selfcheck {

std::string FormatFinding(const Finding& finding) {
  std::string line;
  switch (finding.mark) {
    case Mark::kOk:
      line = "✓ ";
      break;
    case Mark::kWarning:
      line = "! ";
      break;
    case Mark::kFailure:
      line = "✗ ";
      break;
  }
  return line + finding.subject + ": " + finding.detail;
}

}  // namespace zeve::selfcheck
