/*
 * Sets up one HTTP exchange on a borrowed easy handle and gathers its reply. The constructor turns
 * options and request into libcurl settings; during the transfer libcurl passes header lines to
 * onHeader and body chunks to onBody, which fill response_. Finish then turns libcurl's result
 * code and that state into a response or an error. The handle holds pointers into the object, so
 * it must outlive the transfer.
 */
#include "net/curl_transfer.hpp"

#include <boost/beast/core/string.hpp>
#include <mutex>

namespace zeve::net::detail {
namespace {

// The result is a view into the caller's buffer; onHeader copies it into a string before libcurl
// reuses that memory.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (boost::beast::iequals(key, name)) return true;
  }
  return false;
}

}  // namespace

// The once flag makes concurrent first calls wait until one of them has finished the global setup.
void EnsureCurlInitialized() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlTransfer::CurlTransfer(CURL* easy, const ClientOptions& options, ClientRequest request)
    : easy_(easy), request_(std::move(request)), maxResponseBytes_(options.maxResponseBytes) {
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
  curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  if (options.followRedirects) {
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (!options.verifyTls) {
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // An empty proxy disables the environment's proxy variables too.
  if (!options.useEnvironmentProxy) curl_easy_setopt(easy_, CURLOPT_PROXY, "");
  if (!options.userAgent.empty()) {
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, options.userAgent.c_str());
  }
  // Lets libcurl refuse a reply whose declared length is already over the limit; onBody catches
  // those that declare none. Zero means no limit.
  if (maxResponseBytes_ > 0) {
    curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxResponseBytes_));
  }

  // GET, HEAD and POST through their own options: a custom method would be kept across
  // redirects that turn a POST into a GET.
  const std::string& method = request_.method;
  const bool hasBody = !request_.body.empty();
  if (method.empty() || (method == "GET" && !hasBody)) {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD" && !hasBody) {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else {
    // A DELETE without a body sets only the method name, while a PUT or GET with one is sent as a
    // post under its own name. An empty POST still sets a size of 0, giving a zero-length body.
    if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST" || hasBody) {
      // libcurl reads the body straight from request_ without copying it, so it must not change
      // during the transfer. The explicit size lets it contain zero bytes.
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request_.body.size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body.data());
    }
  }

  for (const auto& [name, value] : request_.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // The text is copied by curl_slist_append, but CURLOPT_HTTPHEADER does not copy the list, so
    // headers_ is kept until the destructor.
    headers_ = curl_slist_append(headers_, line.c_str());
  }
  // No "Expect: 100-continue" round trip, and no form Content-Type the caller did not ask for.
  headers_ = curl_slist_append(headers_, "Expect:");
  if (!hasHeader(request_.headers, "Content-Type")) {
    headers_ = curl_slist_append(headers_, "Content-Type:");
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);

  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
}

CurlTransfer::~CurlTransfer() {
  // The handle may outlive us (pooled): leave no pointers into this object behind.
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, nullptr);
  curl_slist_free_all(headers_);
}

std::size_t CurlTransfer::onBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  const std::size_t n = size * count;
  // The chunk that would cross the limit is dropped whole: with a limit of 100 and 90 bytes held,
  // 10 more pass and 11 abort.
  if (t->maxResponseBytes_ > 0 && t->response_.body.size() + n > t->maxResponseBytes_) {
    t->bodyTooLarge_ = true;
    return 0;  // makes libcurl abort with a write error
  }
  t->response_.body.append(data, n);
  return n;
}

std::size_t CurlTransfer::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new reply begins (after a redirect or a 100 Continue): keep only the last one's.
    t->response_.headers.clear();
    return n;
  }
  // Only the first colon splits, so "X-Time: 10:30" gives "X-Time" and "10:30". A repeated name
  // adds another entry.
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;  // the blank line ending the block
  t->response_.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                    std::string(trim(line.substr(colon + 1))));
  return n;
}

Error CurlTransfer::Aborted(std::string_view why, ErrorCode code) const {
  return Error(request_.method + " " + request_.url + ": " + std::string(why), code);
}

Result<ClientResponse> CurlTransfer::Finish(CURLcode code) {
  // Tested before the general failure branch, because an abort from onBody reaches here as a plain
  // write error and only bodyTooLarge_ tells why.
  if (bodyTooLarge_ || code == CURLE_FILESIZE_EXCEEDED) {
    return Fail(Aborted("response body larger than " + std::to_string(maxResponseBytes_) + " bytes",
                        errc::kResponseTooLarge));
  }
  if (code != CURLE_OK) {
    // libcurl may leave the buffer empty; the generic text for the code then stands in.
    std::string text = errorText_[0] != '\0' ? std::string(errorText_) : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const ErrorCode kind = code == CURLE_OPERATION_TIMEDOUT ? errc::kTimeout : errc::kNone;
    return Fail(Aborted(text, kind));
  }
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  response_.status = static_cast<int>(status);
  char* effective = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    response_.effectiveUrl = effective;
  }
  // Moves the collected reply out, so Finish can deliver it only once.
  return std::move(response_);
}

}  // namespace zeve::net::detail
