// The configuration file as start-up reads it: environment expansion, the YAML reader filling
// the file-backed sections, then validation.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/env_expand.hpp"
#include "config/yaml_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace config = zeve::config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A fixed environment: a few names have values (one holding YAML of its own), others are unset.
  const config::EnvLookup lookup = [](std::string_view name) -> std::string {
    if (name == "REGISTRATION_CODE") return "ABCD-1234";
    if (name == "PORT") return "8080";
    if (name == "NESTED") return "{port: 9, host: ${PORT}}\n- $";
    return {};
  };
  config::Config cfg;
  if (config::DecodeConfigYaml(config::ExpandEnv(text, lookup), cfg)) {
    (void)config::Validate(cfg);
  }
  config::Config raw;
  (void)config::DecodeConfigYaml(text, raw);
  return 0;
}
