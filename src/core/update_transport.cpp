#include "core/update_transport.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "autoupdate/updater.hpp"
#include "net/http_client.hpp"

namespace zeve::core {
namespace {

// A release executable is far larger than the client's default body limit.
constexpr std::size_t kMaxDownloadBytes = std::size_t{1} << 30;

class ClientTransport final : public autoupdate::UpdateTransport {
 public:
  ClientTransport()
      : client_(net::ClientOptions{
            .timeout = autoupdate::kRequestTimeout,
            .verifyTls = true,
            .useEnvironmentProxy = true,
            .followRedirects = true,
            .maxRedirects = 10,
            .maxResponseBytes = kMaxDownloadBytes,
        }) {}

  Result<autoupdate::Response> Get(const std::string& url, std::stop_token stop) override {
    // The exchange runs on the client's shared loop, so a stop can stop waiting for it at once;
    // the exchange itself still ends within its time-out and is then discarded.
    struct Outcome {
      std::mutex mu;
      std::condition_variable_any done;
      std::optional<Result<net::ClientResponse>> result;
    };
    auto outcome = std::make_shared<Outcome>();
    client_.Send(net::ClientRequest("GET", url), [outcome](Result<net::ClientResponse> r) {
      std::lock_guard lock(outcome->mu);
      outcome->result = std::move(r);
      outcome->done.notify_all();
    });
    std::unique_lock lock(outcome->mu);
    outcome->done.wait(lock, stop, [&] { return outcome->result.has_value(); });
    if (!outcome->result) return Fail("update request canceled: GET " + url, std::string(net::kCanceled));
    if (!*outcome->result) return Fail(outcome->result->error());
    return autoupdate::Response{(*outcome->result)->status, std::move((*outcome->result)->body)};
  }

 private:
  net::HttpClient client_;
};

}  // namespace

std::shared_ptr<autoupdate::UpdateTransport> NewUpdateTransport() {
  return std::make_shared<ClientTransport>();
}

}  // namespace zeve::core
