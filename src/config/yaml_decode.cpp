/*
 * Turns configuration text into values written straight into the caller's Config. yaml-cpp builds
 * a node tree, decodeRoot picks a section by its key, and decodeSection matches the keys inside it
 * against a table of Field entries whose pointer type selects the reader. walkMapping serves both
 * levels, so repeated keys are refused at the root and within a section alike. An error stops the
 * walk at once and travels back as a Status; fields stored before it keep their new values, so cfg
 * can be partly updated after a failure.
 */
#include "config/yaml_decode.hpp"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zeve::config {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";
constexpr size_t kMaxShownValue = 40;

// yaml-cpp counts lines from zero, so 1 is added for display. A null mark gives 0, which yamlError
// takes as "no position" and leaves out of the message.
int lineOf(const YAML::Mark& mark) { return mark.is_null() ? 0 : mark.line + 1; }

Error yamlError(int line, std::string_view message) {
  std::string text = "yaml: ";
  if (line > 0) text += "line " + std::to_string(line) + ": ";
  text.append(message);
  return Error(std::move(text), errc::kInvalid);
}

// YAML 1.2 core-schema integers: decimal with an optional sign, 0x hexadecimal, 0o octal.
std::optional<int64_t> parseInt(std::string_view s) {
  int base = 10;
  bool negative = false;
  if (s.starts_with("0x")) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.starts_with("0o")) {
    base = 8;
    s.remove_prefix(2);
  } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // One sign at most, and none after a base prefix: "+-5" and "0x-1" are not integers.
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // The whole text must be digits of the base: "12ab" stops early and a value beyond 64 bits
  // reports an error, so both are refused.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative) {
    // The negative range reaches one further than the positive one. For "-9223372036854775808" the
    // magnitude is INT64_MAX + 1, and the unsigned subtraction below wraps it to exactly INT64_MIN
    // without signed overflow.
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

bool looksBool(std::string_view s) {
  for (std::string_view b : {"true", "True", "TRUE", "false", "False", "FALSE"}) {
    if (s == b) return true;
  }
  return false;
}

bool looksFloat(std::string_view s) {
  for (std::string_view f : {".inf", ".Inf", ".INF", "+.inf", "-.inf", ".nan", ".NaN", ".NAN"}) {
    if (s == f) return true;
  }
  // Requiring a digit keeps the plain words "inf" and "nan" strings, although from_chars would
  // accept them.
  if (s.empty() || s.find_first_of("0123456789") == std::string_view::npos) return false;
  // from_chars takes a leading minus but no plus.
  if (s[0] == '+') s.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  return ec == std::errc() && end == s.data() + s.size();
}

// The YAML type a node holds, as "!!int", "!!str", "!!map" ..., for error messages.
std::string resolvedTag(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map:
      return "!!map";
    case YAML::NodeType::Sequence:
      return "!!seq";
    case YAML::NodeType::Null:
      return "!!null";
    default:
      break;
  }
  const std::string& tag = n.Tag();
  if (tag == "!") return "!!str";  // quoted
  if (tag.starts_with(kCoreTagPrefix)) return "!!" + tag.substr(kCoreTagPrefix.size());
  // "?" marks a plain scalar without a tag, the one case where the type must be worked out from
  // the text. A custom tag is shown as written.
  if (tag != "?") return tag;
  const std::string& s = n.Scalar();
  // Integers are tried before floats because looksFloat accepts "12" as well.
  if (parseInt(s)) return "!!int";
  if (looksBool(s)) return "!!bool";
  if (looksFloat(s)) return "!!float";
  return "!!str";
}

Error typeError(const YAML::Node& n, std::string_view into) {
  std::string message = "cannot unmarshal " + resolvedTag(n);
  if (n.IsScalar()) {
    // Long values are cut by bytes: one of 50 bytes shows its first 40 and then "...".
    std::string shown = n.Scalar();
    if (shown.size() > kMaxShownValue) shown = shown.substr(0, kMaxShownValue) + "...";
    message += " `" + shown + "`";
  }
  message += " into ";
  message.append(into);
  return yamlError(lineOf(n.Mark()), message);
}

Status readString(const YAML::Node& n, std::string& out) {
  // A key with no value is not the same as a missing key: it overwrites the value already in the
  // field with an empty one.
  if (n.IsNull()) {
    out.clear();
    return {};
  }
  if (!n.IsScalar()) return Fail(typeError(n, "string"));
  out = n.Scalar();
  return {};
}

Status readInt(const YAML::Node& n, int64_t& out) {
  if (n.IsNull()) {
    out = 0;
    return {};
  }
  // Quoted or otherwise tagged scalars are texts, not numbers, even when they look like one.
  if (n.IsScalar() && (n.Tag() == "?" || n.Tag() == std::string(kCoreTagPrefix) + "int")) {
    // A scalar explicitly tagged as an integer still has to parse; "abc" falls through to the type
    // error.
    if (auto v = parseInt(n.Scalar())) {
      out = *v;
      return {};
    }
  }
  return Fail(typeError(n, "int64"));
}

// A sequence of strings; a single scalar counts as a sequence of one.
Status readStringList(const YAML::Node& n, std::vector<std::string>& out) {
  out.clear();
  if (n.IsNull()) return {};
  if (n.IsScalar()) {
    out.push_back(n.Scalar());
    return {};
  }
  if (!n.IsSequence()) return Fail(typeError(n, "[]string"));
  for (const YAML::Node& item : n) {
    std::string value;
    // A null item becomes an empty string in the list; a nested list or mapping fails the whole
    // field.
    if (auto s = readString(item, value); !s) return s;
    out.push_back(std::move(value));
  }
  return {};
}

using Target = std::variant<std::string*, int64_t*, std::vector<std::string>*>;
// One row of a section's table. The target points into the caller's Config and must stay valid
// while decodeSection runs.
struct Field {
  std::string_view key;
  Target target;
};

// Walks one mapping: rejects repeated keys, hands each known key to its field and each known
// section to visit. A null node is an empty mapping.
template <typename Visit>
Status walkMapping(const YAML::Node& node, std::string_view typeName, Visit&& visit) {
  if (node.IsNull()) return {};
  if (!node.IsMap()) return Fail(typeError(node, typeName));
  std::map<std::string, int> seen;  // key -> line of its first appearance
  for (auto it = node.begin(); it != node.end(); ++it) {
    // Copies: the iterator hands out its pair through a temporary proxy.
    const YAML::Node key = it->first;
    const YAML::Node value = it->second;
    // Keys that are not scalars cannot name a field and are skipped, without a check for repeats.
    if (!key.IsScalar()) continue;
    const int line = lineOf(key.Mark());
    auto [pos, inserted] = seen.emplace(key.Scalar(), line);
    if (!inserted) {
      return Fail(yamlError(line, "mapping key \"" + key.Scalar() + "\" already defined at line " +
                                      std::to_string(pos->second)));
    }
    if (auto s = visit(key.Scalar(), value); !s) return s;
  }
  return {};
}

Status decodeSection(const YAML::Node& node, std::string_view typeName,
                     const std::vector<Field>& fields) {
  return walkMapping(node, typeName,
                     [&](const std::string& key, const YAML::Node& value) -> Status {
                       for (const Field& f : fields) {
                         // Keys match exactly, including letter case; one that matches no row is
                         // ignored.
                         if (f.key != key) continue;
                         if (auto* s = std::get_if<std::string*>(&f.target))
                           return readString(value, **s);
                         if (auto* l = std::get_if<std::vector<std::string>*>(&f.target))
                           return readStringList(value, **l);
                         // Only the integer alternative is left here. A new type in Target needs
                         // its own branch above, or std::get throws.
                         return readInt(value, *std::get<int64_t*>(f.target));
                       }
                       return {};
                     });
}

Status decodeRoot(const YAML::Node& root, Config& cfg) {
  return walkMapping(
      root, "Config", [&](const std::string& key, const YAML::Node& value) -> Status {
        if (key == "server") {
          return decodeSection(value, "ServerConfig",
                               {{"host", &cfg.Server.Host}, {"port", &cfg.Server.Port}});
        }
        if (key == "database") {
          return decodeSection(value, "DatabaseConfig",
                               {{"path", &cfg.Database.Path},
                                {"max_connections", &cfg.Database.MaxConnections},
                                {"log_retention", &cfg.Database.LogRetention}});
        }
        if (key == "instance") {
          return decodeSection(value, "InstanceConfig",
                               {{"id", &cfg.Instance.Id},
                                {"name", &cfg.Instance.Name},
                                {"registration_code", &cfg.Instance.RegistrationCode},
                                {"state_path", &cfg.Instance.StatePath},
                                {"zeve_url", &cfg.Instance.ZeveURL},
                                {"zeve_port", &cfg.Instance.ZevePort}});
        }
        if (key == "metrics") {
          return decodeSection(
              value, "MetricsConfig",
              {{"listen", &cfg.Metrics.Listen}, {"allowed_hosts", &cfg.Metrics.AllowedHosts}});
        }
        // "backend", "security" and "features" are fixed by the node; anything else is unknown.
        return {};
      });
}

}  // namespace

Status DecodeConfigYaml(std::string_view text, Config& cfg) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    return decodeRoot(root, cfg);
  } catch (const YAML::Exception& e) {
    // This handler must come before the std::exception one, which would also catch yaml-cpp's
    // errors and lose the line. msg is the bare text, whereas what() already includes a position.
    return Fail(yamlError(lineOf(e.mark), e.msg));
  } catch (const std::exception& e) {
    return Fail(yamlError(0, e.what()));
  }
}

}  // namespace zeve::config
