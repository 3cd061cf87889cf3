// The start-up step that creates and starts the updater, run by the entry point after the
// "✓" status lines. It starts nothing unless auto-update is on and a public key is configured.
#pragma once

#include <memory>
#include <string>

#include "autoupdate/transport.hpp"
#include "autoupdate/updater.hpp"

namespace zeve::autoupdate {

struct StartupSettings {
  bool autoUpdate = false;      // Features.AutoUpdate
  std::string updatePublicKey;  // Security.UpdatePublicKey, PEM text
  std::string backendURL;       // Backend.URL, as is
  std::string currentVersion;   // the build's Version
};

// The running updater, or nullptr when none was started: auto-update off or no key (silently),
// or a key that does not parse ("[AutoUpdate] Invalid public key: <error>"; the node carries on).
std::unique_ptr<Updater> StartUpdater(const StartupSettings& settings,
                                      std::shared_ptr<UpdateTransport> client, UpdaterHooks hooks);

}  // namespace zeve::autoupdate
