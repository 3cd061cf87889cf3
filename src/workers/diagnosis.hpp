// What a rejected heartbeat's status code most likely means, and what the operator can do about
// it: the two texts written into the error log next to the rejection.
#pragma once

#include <string>

namespace zeve::workers {

struct Diagnosis {
  std::string possibleCause;
  std::string suggestion;
};

// Any status but 200 (the only accepted one).
Diagnosis DiagnoseHeartbeatStatus(int status);

}  // namespace zeve::workers
