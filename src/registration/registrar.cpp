#include "registration/registrar.hpp"

#include <string>

#include "config/instance_state.hpp"
#include "net/http_client.hpp"
#include "registration/register_messages.hpp"
#include "util/time.hpp"

namespace zeve::registration {

Status EnsureRegistered(config::Config& cfg, const crypto::KeyPair& keys,
                        const RegistrarOptions& options) {
  const auto tokens = cfg.Instance.Tokens.Load();
  if (!cfg.Instance.Id.empty() && !tokens->ApiToken.empty()) return {};

  auto publicKey = keys.GetPublicKey();
  if (!publicKey) return Fail("failed to get public key", publicKey.error());

  // Encoding our own writer's output cannot fail, so "failed to encode registration payload"
  // has no way to arise here.
  std::string body = EncodeRegisterRequest(cfg.Instance, *publicKey);

  net::ClientOptions clientOptions;
  clientOptions.timeout = options.timeout;
  clientOptions.verifyTls = cfg.Backend.TLSVerify;
  clientOptions.useEnvironmentProxy = false;
  net::HttpClient client(clientOptions);

  // The base URL is used as it is: a trailing "/" gives a path starting with "//".
  auto reply =
      client.Do(net::ClientRequest("POST", cfg.Backend.URL + "/v1/zeve/register",
                                   {{"Content-Type", "application/json"}}, std::move(body)));
  if (!reply) return Fail("failed to register", reply.error());
  if (reply->status < 200 || reply->status > 299) {
    return Fail("registration failed: status " + std::to_string(reply->status));
  }

  auto answer = DecodeRegisterResponse(reply->body);
  if (!answer) return Fail("failed to decode registration response", answer.error());
  if (answer->InstanceId.empty() || answer->ApiToken.empty()) {
    return Fail("registration incomplete: missing instance id or token");
  }

  cfg.Instance.Id = answer->InstanceId;
  cfg.Instance.Tokens.Store(config::TokenPair{answer->ApiToken, tokens->PrevApiToken});
  return config::SaveInstanceState(cfg, answer->InstanceId, answer->ApiToken, "", Time::Now());
}

}  // namespace zeve::registration
