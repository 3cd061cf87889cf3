// The updater's way to the network over the node's HTTP client: 30-second exchanges, verified
// certificates, the environment's proxy, up to 10 redirects, given up early when the updater
// stops.
#pragma once

#include <memory>

#include "autoupdate/transport.hpp"

namespace zeve::core {

std::shared_ptr<autoupdate::UpdateTransport> NewUpdateTransport();

}  // namespace zeve::core
