// NewBridgeService: the outgoing clients, the key validator and the rate limiter.
#include "bridge/service.hpp"

#include <exception>
#include <thread>
#include <utility>

namespace zeve::bridge {
namespace {

// The client's own time-out (kBridgeAuthTimeout) bounds the call, the same the validator asks
// for in request.timeout.
boost::asio::awaitable<Result<BridgeAuthReply>> fetchBridgeAuth(net::HttpClient client,
                                                                BridgeAuthRequest request) {
  net::ClientRequest call(std::move(request.method), std::move(request.url),
                          std::move(request.headers), std::move(request.body));
  Result<net::ClientResponse> reply = co_await client.AsyncDo(std::move(call));
  // A failed call is passed on as the client's error. A reply that did arrive is returned with its
  // status unexamined, so judging the status is left to the caller.
  if (!reply) co_return Fail(std::move(reply.error()));
  co_return BridgeAuthReply{reply->status, std::move(reply->body)};
}

}  // namespace

BridgeAuthFetch bridgeAuthFetchOver(net::HttpClient client) {
  // Not a coroutine itself: each call's frame owns a copy of the (cheap to copy) client.
  return [client = std::move(client)](BridgeAuthRequest request) {
    return fetchBridgeAuth(client, std::move(request));
  };
}

// Assembles the service from its parts, with the whole construction inside the try so that a
// std::exception from any step comes back as a failed Result. The service keeps references to db
// and cfg, not copies.
Result<std::shared_ptr<BridgeService>> NewBridgeService(
    db::Database& db, const config::Config& cfg, std::shared_ptr<util::WorkerPool> storeWork) {
  try {
    net::ClientOptions forwardOptions;
    forwardOptions.timeout = kForwardTimeout;
    // Read once, at construction: a later change of cfg.Backend.TLSVerify does not reach this
    // client, unlike the backend URL below.
    forwardOptions.verifyTls = cfg.Backend.TLSVerify;
    forwardOptions.useEnvironmentProxy = false;
    net::HttpClient forwardClient(std::move(forwardOptions));

    net::ClientOptions authOptions;
    authOptions.timeout = kBridgeAuthTimeout;
    // Key checks verify the certificate whatever cfg.Backend.TLSVerify says, and may go through
    // the environment's proxy, which forwarding does not use.
    authOptions.verifyTls = true;
    authOptions.useEnvironmentProxy = true;
    BridgeAuthOptions validatorOptions;
    // The URL is read from cfg at each call, so the validator sees its current value. The lambda
    // holds a reference, so cfg must outlive the validator.
    validatorOptions.backendUrl = [&cfg] { return cfg.Backend.URL; };
    validatorOptions.fetch = bridgeAuthFetchOver(net::HttpClient(std::move(authOptions)));
    validatorOptions.allowStale = cfg.Env.AllowStaleAuth;
    validatorOptions.maxStale = cfg.Env.MaxStaleAge;
    std::unique_ptr<BridgeAuthValidator> validator =
        NewBridgeAuthValidator(std::move(validatorOptions));

    std::unique_ptr<BridgeRateLimiter> limiter = NewBridgeRateLimiter(cfg.Env);

    if (!storeWork) {
      storeWork = std::make_shared<util::WorkerPool>(std::thread::hardware_concurrency());
    }
    // The braces fill the members in the order BridgeService declares them, so adding or
    // reordering a member there means changing this list as well.
    return std::shared_ptr<BridgeService>(
        new BridgeService{db, cfg, std::move(validator), std::move(limiter),
                          std::move(forwardClient), std::move(storeWork)});
  } catch (const std::exception& e) {
    return Fail(std::string("failed to build bridge service: ") + e.what());
  }
}

}  // namespace zeve::bridge
