// Shared pieces of the updater tests: a key pair made with OpenSSL, a fake transport, a temporary
// directory and small file helpers.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "autoupdate/transport.hpp"
#include "autoupdate/updater.hpp"
#include "crypto/ed25519.hpp"
#include "support/temp_dir.hpp"

namespace zeve::autoupdate::testing {

using testsupport::TempDir;

inline void writeFile(const std::string& path, std::string_view content, mode_t mode = 0644) {
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // the mode changes. chmod then sets the mode exactly, whereas the mode of a newly created file
  // depends on the umask.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

using testsupport::ReadWholeFile;

inline std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order, so the names are sorted to let tests compare the
  // whole list. Subdirectories are listed by name but not entered.
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string toHex(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    // High half first, in lower case: the byte 0x3c gives 3 and then 12, so "3c".
    hex.push_back(kDigits[data[i] >> 4]);
    hex.push_back(kDigits[data[i] & 0x0f]);
  }
  return hex;
}

inline std::string sha256Hex(std::string_view data) {
  // The buffer fits the largest digest OpenSSL has; for SHA-256 length becomes 32, which makes 64
  // hex digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return toHex(digest, length);
}

// A key made by OpenSSL for one test: Ed25519 unless another algorithm is named.
class TestKey {
 public:
  TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  // Takes ownership: the destructor frees the key, so the caller must not.
  explicit TestKey(EVP_PKEY* key) : key_(key) {}
  // A copy would free the same key twice. EcP256 and X25519 can still return by value, because the
  // object is built directly in the caller's place.
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  ~TestKey() { EVP_PKEY_free(key_); }

  static TestKey EcP256() { return TestKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }
  static TestKey X25519() { return TestKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")); }

  std::string publicPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    char* data = nullptr;
    // data points into the BIO's own memory, so the text must be copied into pem before BIO_free.
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    return pem;
  }

  crypto::Ed25519PublicKey raw() const {
    crypto::Ed25519PublicKey out{};
    // size goes in as the room available in out and comes back as the number of bytes written.
    size_t size = out.size();
    EVP_PKEY_get_raw_public_key(key_, out.data(), &size);
    return out;
  }

  std::string signHex(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t size = sizeof signature;
    // Ed25519 does its own hashing, so no digest is named here and the message is signed whole in
    // a single call. The 64-byte signature becomes 128 hex digits.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    EVP_MD_CTX_free(ctx);
    return toHex(signature, size);
  }

 private:
  EVP_PKEY* key_;
};

// Answers each URL with what the test set for it (404 otherwise) and records what was asked.
class FakeTransport : public UpdateTransport {
 public:
  void set(const std::string& url, Result<Response> reply) {
    std::lock_guard lock(mu_);
    replies_[url] = std::move(reply);
  }

  // The stop token is ignored because the answer is immediate. The URL is recorded before the
  // lookup, so requests that end in the default 404 count for waitForRequests as well.
  Result<Response> Get(const std::string& url, std::stop_token) override {
    std::lock_guard lock(mu_);
    requests_.push_back(url);
    changed_.notify_all();
    auto it = replies_.find(url);
    if (it == replies_.end()) return Response{404, "404 page not found\n"};
    return it->second;
  }

  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Waits (bounded, so a broken loop fails instead of hanging) until count requests were made.
  bool waitForRequests(size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return requests_.size() >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, Result<Response>> replies_;
  std::vector<std::string> requests_;
};

// Console lines the updater printed, in order.
class Lines {
 public:
  // The returned function keeps a pointer to this object, so the Lines must outlive every call
  // made through it.
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace zeve::autoupdate::testing
