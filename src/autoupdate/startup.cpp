/*
 * Checks the settings, parses the key, then builds and starts the updater. Its destructor stops
 * it, so the caller must keep the returned pointer for as long as checks should run.
 */
#include "autoupdate/startup.hpp"

#include "crypto/ed25519.hpp"

namespace zeve::autoupdate {

std::unique_ptr<Updater> StartUpdater(const StartupSettings& settings,
                                      std::shared_ptr<UpdateTransport> client, UpdaterHooks hooks) {
  if (!settings.autoUpdate || settings.updatePublicKey.empty()) return nullptr;
  // Filled in here because a key error is printed before any Updater exists; the constructor's
  // second pass changes nothing, as it only fills empty members.
  hooks = withDefaultHooks(std::move(hooks));
  auto key = crypto::ParseEd25519PublicKey(settings.updatePublicKey);
  if (!key) {
    hooks.printLine("[AutoUpdate] Invalid public key: " + key.error().message());
    return nullptr;
  }
  auto updater = NewUpdater(settings.backendURL, settings.currentVersion, *key, kCheckInterval,
                            std::move(client), std::move(hooks));
  updater->Start();
  return updater;
}

}  // namespace zeve::autoupdate
