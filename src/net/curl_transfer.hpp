// Internal to the client: one exchange on a libcurl easy handle. It configures the handle from
// the client options and the request, keeps what libcurl reads from during the transfer, and
// collects the reply within the body limit.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "net/http_client.hpp"

namespace zeve::net::detail {

// curl_global_init, once per process.
void EnsureCurlInitialized();

class CurlTransfer {
 public:
  // Configures `easy` (which must be fresh or reset); the transfer does not own it.
  CurlTransfer(CURL* easy, const ClientOptions& options, ClientRequest request);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* easy() const { return easy_; }

  // The reply, or the error for libcurl's result code.
  Result<ClientResponse> Finish(CURLcode code);
  // The error given when the transfer is aborted before it finished.
  Error Aborted(std::string_view why, ErrorCode code) const;

 private:
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);

  CURL* easy_;
  ClientRequest request_;
  std::size_t maxResponseBytes_;
  curl_slist* headers_ = nullptr;
  bool bodyTooLarge_ = false;
  ClientResponse response_;
  char errorText_[CURL_ERROR_SIZE] = {};
};

}  // namespace zeve::net::detail
