/*
 * Builds the body of the registration request and reads the reply. The writer emits members in the
 * order of the calls, so reordering them changes the bytes sent. Decoding reports malformed
 * replies only; absent values come back as empty strings, and EnsureRegistered refuses those.
 */
#include "registration/register_messages.hpp"

#include <boost/json/object.hpp>

#include "autoupdate/platform.hpp"
#include "registration/registrar.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace zeve::registration {

std::string PlatformName() {
  std::string name(autoupdate::operatingSystemName());
  name += '-';
  name += autoupdate::architectureName();
  return name;
}

std::string EncodeRegisterRequest(const config::InstanceConfig& instance,
                                  std::string_view publicKeyPem) {
  json::Writer w;
  w.BeginObject();
  w.Member("registrationCode", instance.RegistrationCode);
  w.Member("publicKey", publicKeyPem);
  // Optional members are left out altogether, not sent as empty strings or as port 0.
  if (!instance.Name.empty()) w.Member("instanceName", instance.Name);
  w.Member("version", kRegisterVersion);
  w.Member("platform", PlatformName());
  if (!instance.ZeveURL.empty()) w.Member("zeveUrl", instance.ZeveURL);
  if (instance.ZevePort != 0) w.Member("zevePort", instance.ZevePort);
  w.EndObject();
  return w.Take();
}

Result<RegisterResponse> DecodeRegisterResponse(std::string_view body) {
  auto parsed = json::ParseFirst(body);
  if (!parsed) return Fail(parsed.error());
  RegisterResponse out;
  // A body of null counts as a reply without values: both fields stay empty.
  if (parsed->is_null()) return out;
  if (!parsed->is_object()) return Fail("registration response is not a JSON object");
  const auto& obj = parsed->get_object();
  // A missing or null instance leaves InstanceId empty; any other value that is not an object is
  // an error.
  if (const auto* instance = json::Find(obj, "instance");
      instance != nullptr && !instance->is_null()) {
    if (!instance->is_object()) return Fail("field instance: not a JSON object");
    if (auto s = json::ReadString(instance->get_object(), "id", out.InstanceId); !s) {
      return Fail(s.error());
    }
  }
  if (auto s = json::ReadString(obj, "apiToken", out.ApiToken); !s) return Fail(s.error());
  return out;
}

}  // namespace zeve::registration
