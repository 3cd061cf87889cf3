// Shared set-up for the backend-link tests: a loaded configuration whose files all live in a
// temporary directory, its key pair, the error-log text, and signature checks done directly with
// OpenSSL (independent of the node's own crypto code).
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "crypto/key_pair.hpp"
#include "support/temp_dir.hpp"

namespace zeve::linktest {

// Loads a configuration pointing at baseURL, with the store, state file and keys under dir.
// extraInstanceYaml is appended to the instance section (each line indented by 4 blanks).
config::Config LoadTestConfig(const testsupport::TempDir& dir, const std::string& baseURL,
                              const std::string& extraInstanceYaml = "");

// The instance key pair of cfg, created on first use.
void LoadKeys(crypto::KeyPair& keys, const config::Config& cfg);

// Everything written to the error-log files in logsDir.
std::string ReadLogs(const std::string& logsDir);

// True when signatureHex is a valid Ed25519 signature of body under the PEM public key.
bool OpenSSLVerifies(const std::string& publicKeyPem, std::string_view body,
                     std::string_view signatureHex);

}  // namespace zeve::linktest
