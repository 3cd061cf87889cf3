/*
 * Runs HTTP exchanges in two ways. Do borrows a libcurl handle from the client's pool and performs
 * the exchange on the calling thread. AsyncDo and Send instead submit it to the process-wide
 * CurlLoop under a fresh id, with a callback for the result. AsyncDo's callback posts the result
 * to the awaiting coroutine's executor, while Send's passes it straight to the caller's function.
 */
#include "net/http_client.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>

#include "net/curl_easy_pool.hpp"
#include "net/curl_loop.hpp"
#include "net/curl_transfer.hpp"

namespace zeve::net {
namespace {

// Idle handles kept per client for its blocking calls.
constexpr std::size_t kIdleBlockingHandles = 8;

}  // namespace

namespace asio = boost::asio;

std::string_view ClientResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first match wins, and the view points into this response's headers, so it must not
    // outlive them.
    if (boost::beast::iequals(key, name)) return value;
  }
  return {};
}

HttpClient::HttpClient() : HttpClient(ClientOptions()) {}

HttpClient::HttpClient(ClientOptions options)
    : options_(std::move(options)),
      pool_(std::make_shared<detail::EasyPool>(kIdleBlockingHandles)) {
  detail::EnsureCurlInitialized();
}

Result<ClientResponse> HttpClient::Do(const ClientRequest& request) const {
  CURL* easy = pool_->Take();
  if (easy == nullptr) {
    return Fail(request.method + " " + request.url + ": cannot create a libcurl handle");
  }
  Result<ClientResponse> result;
  {
    // The inner scope destroys the transfer before the handle goes back to the pool, where another
    // thread could take it.
    detail::CurlTransfer transfer(easy, options_, request);
    result = transfer.Finish(curl_easy_perform(easy));
  }
  pool_->Give(easy);
  return result;
}

namespace {

// Hands the exchange to the multi loop; the handler runs on its associated executor, and a
// cancellation through its associated slot aborts the transfer.
struct InitiateExchange {
  template <typename Handler>
  void operator()(Handler handler, const ClientOptions& options, ClientRequest request) const {
    auto& loop = detail::CurlLoop::Instance();
    const auto id = loop.NextId();

    auto slot = asio::get_associated_cancellation_slot(handler);
    // A handler without cancellation support has an unconnected slot, which must not be assigned
    // to. The slot's function holds just the id, so it stays valid after the handler is moved into
    // the callback below.
    if (slot.is_connected()) {
      slot.assign([id](asio::cancellation_type type) {
        if (type != asio::cancellation_type::none) detail::CurlLoop::Instance().Cancel(id);
      });
    }
    // Keeps the executor's context running until the handler has run.
    auto executor = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
    loop.Submit(id, options, std::move(request),
                [handler = std::move(handler),
                 executor = std::move(executor)](Result<ClientResponse> result) mutable {
                  // Posting keeps the handler off the stack of the loop's callback, so the
                  // coroutine's work does not hold up other transfers.
                  asio::post(executor,
                             [handler = std::move(handler), result = std::move(result)]() mutable {
                               // Cleared before the handler runs, so a later cancellation does not
                               // reach for this finished id and the slot is free for the
                               // coroutine's next operation.
                               asio::get_associated_cancellation_slot(handler).clear();
                               std::move(handler)(std::move(result));
                             });
                });
  }
};

}  // namespace

asio::awaitable<Result<ClientResponse>> HttpClient::AsyncDo(ClientRequest request) const {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                          void(Result<ClientResponse>)>(
      InitiateExchange{}, asio::use_awaitable, options_, std::move(request));
}

void HttpClient::Send(ClientRequest request,
                      std::function<void(Result<ClientResponse>)> done) const {
  auto& loop = detail::CurlLoop::Instance();
  // The id is not kept, so the caller has no means to cancel this one exchange.
  loop.Submit(loop.NextId(), options_, std::move(request),
              [done = std::move(done)](Result<ClientResponse> result) {
                // Calling an empty std::function would throw.
                if (done) done(std::move(result));
              });
}

void ShutdownAsyncClient() { detail::CurlLoop::Instance().Shutdown(); }

}  // namespace zeve::net
