/*
 * Prepares a node's config and keys inside a test's temporary directory, and checks its logs and
 * signatures afterwards. LoadTestConfig comes before LoadKeys, because it points the key paths
 * into that directory. Setup errors become gtest failures, while OpenSSLVerifies answers false for
 * a malformed signature or key.
 */
#include "support/link_support.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <optional>

namespace zeve::linktest {

config::Config LoadTestConfig(const testsupport::TempDir& dir, const std::string& baseURL,
                              const std::string& extraInstanceYaml) {
  // The extra YAML lands right after state_path, so its lines need four spaces of indent to stay
  // under instance; an unindented key starts a new section.
  std::string yaml =
      "server:\n"
      "    host: 127.0.0.1\n"
      "    port: 8080\n"
      "database:\n"
      "    path: " +
      dir.Join("data/zeve.db") +
      "\n"
      "instance:\n"
      "    registration_code: code-1\n"
      "    state_path: " +
      dir.Join("data/instance.json") + "\n" + extraInstanceYaml;
  testsupport::WriteTextFile(dir.Join("config.yaml"), yaml);
  auto cfg = config::LoadWithBaseUrl(dir.Join("config.yaml"), baseURL);
  if (!cfg) {
    // ADD_FAILURE does not stop the test: the caller carries on with a default Config.
    ADD_FAILURE() << cfg.error().message();
    return {};
  }
  cfg->Security.PrivateKeyPath = dir.Join("keys/private.pem");
  cfg->Security.PublicKeyPath = dir.Join("keys/public.pem");
  // Tests run side by side; the metrics listener's fixed default port would be one test's only.
  cfg->Metrics.Listen.clear();
  // The settings a test wants it sets in the record; the shell's ZEVE_* variables stay out.
  cfg->Env = {};
  return std::move(*cfg);
}

void LoadKeys(crypto::KeyPair& keys, const config::Config& cfg) {
  auto s = keys.loadOrGenerateKeys(cfg);
  // A fatal assertion leaves only this function, so the caller still runs on after a failure.
  ASSERT_TRUE(s) << s.error().message();
}

std::string ReadLogs(const std::string& logsDir) {
  std::string all;
  std::error_code ec;
  // With the error code, a directory that cannot be opened yields no entries and the result is
  // empty. Files come in no particular order.
  for (const auto& entry : std::filesystem::directory_iterator(logsDir, ec)) {
    if (auto text = testsupport::ReadTextFile(entry.path().string())) all += *text;
  }
  return all;
}

namespace {

// Turns "0aff" into the two bytes 10 and 255; odd length or any other character gives nullopt.
std::optional<std::string> hexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;  // the node writes lower case only
    };
    int hi = digit(hex[i]);
    int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

}  // namespace

bool OpenSSLVerifies(const std::string& publicKeyPem, std::string_view body,
                     std::string_view signatureHex) {
  auto signature = hexDecode(signatureHex);
  if (!signature) return false;
  // The BIO reads the PEM text in place, without a copy, and is freed before the key is checked so
  // that a failed parse leaks nothing.
  BIO* bio = BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // No digest is named, as Ed25519 keys require. Both results are compared with 1 because OpenSSL
  // may report errors as negative numbers, which would count as true.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature->data()),
                             signature->size(), reinterpret_cast<const unsigned char*>(body.data()),
                             body.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace zeve::linktest
